#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/KittyTransmissionMedia.h>

namespace tervex {

void Terminal::handleKittyTransmit(const KittyGraphicsControl& control, Bytes base64Payload, bool display)
{
    if (control.imageId && control.imageNumber) {
        sendKittyError(control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    if (decodeKittyAside(control, base64Payload, display))
        return;
    auto [payload, errorMessage] = loadKittyPayload(control, base64Payload);
    finishKittyDecode(control, display, {std::move(payload), std::move(errorMessage)});
}

// A large image sent in the stream is decoded by the runner, and parsing stops until it is done.
bool Terminal::decodeKittyAside(const KittyGraphicsControl& control, Bytes base64Payload, bool display)
{
    const auto expected = kittyExpectedDataSize(control);
    if (!kittyDecodeRunner || control.transmission != 'd' || !expected || *expected < kittyDecodeAsideBytes)
        return false;
    waitingForDecode_ = true;
    parser.stopAfterDispatch();
    kittyDecodeRunner(
        [control, data = std::vector<std::uint8_t>(base64Payload.begin(), base64Payload.end())] {
            KittyMediaResult result{decodeKittyPayload(control, data), std::nullopt};
            if (!result.payload)
                result.errorMessage = "EINVAL: bad payload";
            return result;
        },
        [this, control, display](KittyMediaResult result) { finishKittyDecode(control, display, std::move(result)); });
    return true;
}

// Applies a decoded image, then parses what arrived meanwhile.
void Terminal::finishKittyDecode(const KittyGraphicsControl& control, bool display, KittyMediaResult result)
{
    waitingForDecode_ = false;
    if (result.errorMessage || !result.payload)
        sendKittyError(control, result.errorMessage.value_or("EINVAL: bad payload"));
    else
        handleKittyTransmitPayload(control, *result.payload, display);
    if (!heldInput_.empty()) {
        const std::vector<std::uint8_t> held = std::move(heldInput_);
        heldInput_.clear();
        parse(held);
    }
}

std::pair<std::optional<KittyGraphicsPayload>, std::optional<std::string>> Terminal::loadKittyPayload(const KittyGraphicsControl& control,
    Bytes base64Payload)
{
    const bool outOfBand = control.transmission == 'f' || control.transmission == 't' || control.transmission == 's';
    if (control.transmission != 'd' && !(outOfBand && options.allowKittyFileMedia))
        return {std::nullopt, "ENOTSUP: unsupported transmission"};
    KittyMediaResult result;
    if (control.transmission == 'd') {
        result.payload = decodeKittyPayload(control, base64Payload);
        if (!result.payload)
            result.errorMessage = "EINVAL: bad payload";
    } else if (control.transmission == 's') {
        result = loadKittySharedMemoryPayload(control, base64Payload);
    } else {
        result = loadKittyFilePayload(control, base64Payload, control.transmission == 't');
    }
    return {std::move(result.payload), std::move(result.errorMessage)};
}

Terminal::KittyResolvedImage Terminal::resolveKittyImageId(const KittyGraphicsControl& control)
{
    KittyResolvedImage resolved;
    resolved.shouldReply = control.suppressResponses == 0;
    if (control.imageNumber) {
        resolved.imageId = kittyGraphicsState.nextImageId++;
        resolved.imageNumber = control.imageNumber;
    } else if (control.imageId) {
        resolved.imageId = control.imageId;
    } else {
        resolved.shouldReply = false;
    }
    return resolved;
}

void Terminal::handleKittyTransmitPayload(const KittyGraphicsControl& control, const KittyGraphicsPayload& payload, bool display)
{
    KittyResolvedImage resolved = resolveKittyImageId(control);
    if (resolved.imageId)
        storeKittyImage(payload, *resolved.imageId, resolved.imageNumber);
    bool displayed = !display || displayKittyImage(payload, control, resolved.imageId, resolved.imageNumber);
    if (resolved.shouldReply && displayed)
        sendKittyOk(control, resolved.imageId, resolved.imageNumber, control.placementId);
}

void Terminal::storeKittyImage(const KittyGraphicsPayload& payload, std::uint32_t imageId, std::optional<std::uint32_t> imageNumber)
{
    auto& store = kittyGraphicsState;
    std::int64_t byteSize = kittyPayloadByteSize(payload);
    std::uint64_t tick = nextKittyImageAccessTick();
    if (auto old = store.imagesById.find(imageId); old != store.imagesById.end())
        store.totalImageBytes = std::max<std::int64_t>(0, store.totalImageBytes - old->second.byteSize);
    store.imagesById[imageId] = KittyGraphicsImage{payload, byteSize, tick};
    store.totalImageBytes += byteSize;
    if (imageNumber)
        store.imageNumbers[*imageNumber] = imageId;
    enforceKittyImageCacheLimit();
}

} // namespace tervex

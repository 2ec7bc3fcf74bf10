/*
 * Takes an image sent by the kitty graphics protocol from its control data and base64 text to a
 * stored, optionally displayed image and a reply. The request is checked first, then loaded either
 * at once or by kittyDecodeRunner. Both ways end in the same finishing step, which reports an
 * error or goes on to give the image an id, store it, display it and answer. While the runner
 * works, waitingForDecode_ is set, and input collected in heldInput_ is parsed only after the
 * result has been applied.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/KittyTransmissionMedia.h>

namespace tervex {

void Terminal::handleKittyTransmit(const KittyGraphicsControl& control, KittyBase64Text base64Payload, bool display)
{
    if (control.imageId && control.imageNumber) {
        sendKittyError(control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    if (!kittyImageFitsTheStore(control)) {
        sendKittyError(control, "EINVAL: bad payload");
        return;
    }
    // Holds copies of control and display, since the runner may call it after this method has
    // returned. It is passed on as a copy, so it still works below when loadKittyAside answers
    // false.
    auto finish = [this, control, display](KittyMediaResult result) { finishKittyTransmit(control, display, std::move(result)); };
    if (loadKittyAside(control, base64Payload, finish))
        return;
    auto [payload, errorMessage] = loadKittyPayload(control, base64Payload.text);
    finish({std::move(payload), std::move(errorMessage)});
}

// A large image sent in the stream, and every image read from a file or shared memory, is
// loaded by the runner. Parsing stops until `apply` has had the result, then takes up what
// arrived meanwhile. A chunked transfer's text goes to the runner without a copy.
bool Terminal::loadKittyAside(const KittyGraphicsControl& control, KittyBase64Text base64Payload, std::function<void(KittyMediaResult)> apply)
{
    if (!kittyDecodeRunner)
        return false;
    if (control.transmission == 'd') {
        // Data kept packed unchecked are only base64 to read.
        const auto expected = kittyExpectedDataSize(control);
        if (!expected || *expected < kittyDecodeAsideBytes || (kittyKeepsDeflated(control) && !kittyChecksDeflated(control)))
            return false;
    } else if (!options.allowKittyFileMedia || !kittyIsOutOfBand(control)) {
        // Returning false leaves the payload untaken, so the caller can still load it itself.
        return false;
    }
    // Set before the runner is called: a runner that answers at once would otherwise have its
    // reset overwritten, and the wait would not end.
    waitingForDecode_ = true;
    parser.stopAfterDispatch();
    kittyDecodeRunner(
        [control, data = base64Payload.take()] {
            // File media may be passed as true because the branch above has already turned them
            // away when the option is off. The job captures no terminal state, only the control
            // data and the text.
            return loadKittyMedia(control, data, true);
        },
        [this, apply = std::move(apply)](KittyMediaResult result) {
            // The order matters: the wait ends, the image is applied, and only then is later input
            // parsed, so that input finds the image in place.
            waitingForDecode_ = false;
            apply(std::move(result));
            if (!heldInput_.empty()) {
                // Moved to a local and cleared first, so that parse works on bytes that heldInput_
                // no longer owns.
                const std::vector<std::uint8_t> held = std::move(heldInput_);
                heldInput_.clear();
                parse(held);
            }
        });
    return true;
}

// Raw pixels declare their size: an image the store could never keep is refused before
// anything is read, inflated or allocated for it.
bool Terminal::kittyImageFitsTheStore(const KittyGraphicsControl& control) const
{
    // Four bytes a pixel are counted whatever the declared format: 1000 by 1000 pixels need a
    // limit of at least 4000000. An image of unknown size passes, as does any image when the limit
    // is zero or less.
    const std::int64_t limit = clampedKittyImageCacheLimitBytes();
    return !kittyExpectedDataSize(control) || limit <= 0 || control.width * control.height * 4 <= limit;
}

void Terminal::finishKittyTransmit(const KittyGraphicsControl& control, bool display, KittyMediaResult result)
{
    // An error message wins even if a payload came with it; a result with neither gets the general
    // message.
    if (result.errorMessage || !result.payload)
        sendKittyError(control, result.errorMessage.value_or("EINVAL: bad payload"));
    else
        handleKittyTransmitPayload(control, *result.payload, display);
}

std::pair<std::optional<KittyGraphicsPayload>, std::optional<std::string>> Terminal::loadKittyPayload(const KittyGraphicsControl& control,
    Bytes base64Payload)
{
    KittyMediaResult result = loadKittyMedia(control, base64Payload, options.allowKittyFileMedia);
    return {std::move(result.payload), std::move(result.errorMessage)};
}

Terminal::KittyResolvedImage Terminal::resolveKittyImageId(const KittyGraphicsControl& control)
{
    KittyResolvedImage resolved;
    resolved.shouldReply = control.suppressResponses == 0;
    if (control.imageNumber) {
        // An image number takes a fresh id each time, so sending number 7 twice makes two images.
        resolved.imageId = kittyGraphicsState.nextImageId++;
        resolved.imageNumber = control.imageNumber;
    } else if (control.imageId) {
        resolved.imageId = control.imageId;
    } else {
        // With neither id nor number the image isn't stored, and success goes unanswered.
        resolved.shouldReply = false;
    }
    return resolved;
}

void Terminal::handleKittyTransmitPayload(const KittyGraphicsControl& control, const KittyGraphicsPayload& payload, bool display)
{
    KittyResolvedImage resolved = resolveKittyImageId(control);
    if (resolved.imageId)
        storeKittyImage(payload, *resolved.imageId, resolved.imageNumber);
    // Without display this is true at once; a failed display holds back the OK.
    bool displayed = !display || displayKittyImage(payload, control, resolved.imageId, resolved.imageNumber);
    if (resolved.shouldReply && displayed)
        sendKittyOk(control, resolved.imageId, resolved.imageNumber, control.placementId);
}

void Terminal::storeKittyImage(const KittyGraphicsPayload& payload, std::uint32_t imageId, std::optional<std::uint32_t> imageNumber)
{
    auto& store = kittyGraphicsState;
    std::int64_t byteSize = kittyPayloadByteSize(payload);
    std::uint64_t tick = nextKittyImageAccessTick();
    const auto old = store.imagesById.find(imageId);
    const bool replaced = old != store.imagesById.end();
    // The old size must come off before the entry is overwritten: with 500 bytes in total,
    // replacing 200 by 300 gives 300, then 600.
    if (replaced)
        store.totalImageBytes = std::max<std::int64_t>(0, store.totalImageBytes - old->second.byteSize);
    store.imagesById[imageId] = KittyGraphicsImage{payload, byteSize, tick};
    store.totalImageBytes += byteSize;
    if (imageNumber)
        store.imageNumbers[*imageNumber] = imageId;
    // Runs once the new image is counted, hence the second lookup below before the delegate is
    // told.
    enforceKittyImageCacheLimit();
    // The old image's placements stay and show the new one.
    if (auto* d = delegate(); d && replaced && store.imagesById.contains(imageId))
        d->kittyImageReplaced(*this, imageId);
}

} // namespace tervex

/*
 * Takes in kitty graphics commands, joins images sent in chunks and answers the sender.
 * handleKittyGraphics keeps an unfinished transfer in kittyGraphicsState.pending from call to call
 * and passes a complete command to processKittyGraphics, which picks the handler by action. A
 * joined transfer runs under the control data of its first chunk. Replies go through sendKittyOk
 * and sendKittyError, which apply the command's wish for silence.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/KittyTransmissionMedia.h>

namespace tervex {

namespace {

// The most base64 text the transfer's image can come from: raw pixels of a declared size, with
// room for zlib's worst case, or the largest image; plus room for skipped line breaks.
std::size_t pendingBase64Limit(const KittyGraphicsControl& control)
{
    std::int64_t decoded = kittyMaxImageBytes;
    if (auto expected = kittyExpectedDataSize(control))
        decoded = std::min(decoded, *expected + *expected / 256 + 64);
    // Four characters for every three bytes, a sixteenth more for line breaks and 64 spare: an
    // expected size of 40000 becomes 40220 bytes and a limit of 57043, if kittyMaxImageBytes is no
    // lower.
    return std::size_t((decoded + 2) / 3 * 4 * 17 / 16 + 64);
}

} // namespace

void Terminal::handleKittyGraphics(Bytes content)
{
    auto [control, payload] = parseKittyGraphicsControl(content);
    auto& pending = kittyGraphicsState.pending;
    // A delete abandons the unfinished transfer; otherwise it would be taken for one of its chunks
    // below.
    if (control.action == 'd' || control.action == 'D')
        pending.reset();

    if (control.more == 1 && !pending) {
        pending = KittyGraphicsPending{control, {payload.begin(), payload.end()}};
    } else if (pending && !pending->overflowed) {
        // Every command during a transfer is one of its chunks, whatever its keys say.
        pending->base64Payload.insert(pending->base64Payload.end(), payload.begin(), payload.end());
        if (pending->base64Payload.size() > pendingBase64Limit(pending->control)) {
            // The transfer stays pending with this flag set, so its remaining chunks are swallowed
            // and the error is sent once.
            pending->overflowed = true;
            std::vector<std::uint8_t>().swap(pending->base64Payload);
            sendKittyError(pending->control, "EINVAL: bad payload");
        }
    }
    // More chunks are to come, so nothing is processed yet.
    if (control.more == 1)
        return;

    if (!pending) {
        processKittyGraphics(control, {payload});
        return;
    }
    // Taken out and reset before processing, so that the handlers find no transfer pending.
    KittyGraphicsPending finished = std::move(*pending);
    pending.reset();
    // The joined text goes along with a pointer to the vector that holds it; the single command
    // above passes a view alone.
    if (!finished.overflowed)
        processKittyGraphics(finished.control, {finished.base64Payload, &finished.base64Payload});
}

void Terminal::processKittyGraphics(const KittyGraphicsControl& control, KittyBase64Text base64Payload)
{
    switch (control.action) {
    case 'q': handleKittyQuery(control, base64Payload); break;
    case 't': handleKittyTransmit(control, base64Payload, false); break;
    case 'T': handleKittyTransmit(control, base64Payload, true); break;
    case 'p': handleKittyPut(control); break;
    case 'd':
    case 'D': handleKittyDelete(control); break;
    default: sendKittyError(control, "EINVAL: unsupported action"); break;
    }
}

void Terminal::handleKittyQuery(const KittyGraphicsControl& control, KittyBase64Text base64Payload)
{
    // Only the direct data are tried; a large image is decoded aside like a transmitted one.
    KittyGraphicsControl direct = control;
    direct.transmission = 'd';
    // When this returns true the reply is left to the callback, which therefore holds its own copy
    // of `control`. Otherwise the payload is decoded and answered right here.
    if (loadKittyAside(direct, base64Payload, [this, control](KittyMediaResult result) { replyToKittyQuery(control, result); }))
        return;
    replyToKittyQuery(control, {decodeKittyPayload(control, base64Payload.text), std::nullopt});
}

void Terminal::replyToKittyQuery(const KittyGraphicsControl& control, const KittyMediaResult& result)
{
    if (result.payload)
        sendKittyOk(control, control.imageId, control.imageNumber, control.placementId);
    else
        sendKittyError(control, "EINVAL: bad payload");
}

void Terminal::sendKittyError(const KittyGraphicsControl& control, std::string_view message)
{
    // 0 lets both kinds of reply through, 1 lets only errors through and other values silence
    // both.
    if (control.suppressResponses != 0 && control.suppressResponses != 1)
        return;
    std::string text = "G";
    // The image id takes precedence over the number: id 7 gives "Gi=7;" and then the message.
    if (control.imageId)
        text += "i=" + std::to_string(*control.imageId);
    else if (control.imageNumber)
        text += "I=" + std::to_string(*control.imageNumber);
    text += ";";
    text += message;
    sendResponse(cc.APC(), text, cc.ST());
}

void Terminal::sendKittyOk(const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId,
    std::optional<std::uint32_t> imageNumber, std::optional<std::uint32_t> placementId)
{
    if (control.suppressResponses != 0)
        return;
    std::string ids;
    auto add = [&ids](const char* key, std::optional<std::uint32_t> value) {
        // Absent values leave no stray comma: image 7 with placement 2 and no number gives
        // "Gi=7,p=2;OK".
        if (value)
            ids += (ids.empty() ? "" : ",") + std::string(key) + std::to_string(*value);
    };
    add("i=", imageId);
    add("I=", imageNumber);
    add("p=", placementId);
    sendResponse(cc.APC(), "G" + ids + ";OK", cc.ST());
}

} // namespace tervex

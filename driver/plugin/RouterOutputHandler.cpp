/*
 * Passes each mixed buffer on with its stream's physical format, from which handleMix works out
 * the frame count; a null stream drops the buffer.
 */
#include "driver/plugin/RouterOutputHandler.h"

#include "platform/aspl/Stream.h"

namespace driver::plugin {

void RouterOutputHandler::OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream, Float64 zeroTimestamp,
                                             Float64 timestamp, const void* bytes, UInt32 bytesCount) {
    if (!stream) return;
    handler_.handleMix(stream->GetPhysicalFormat(), zeroTimestamp, timestamp, bytes, bytesCount);
}

}  // namespace driver::plugin

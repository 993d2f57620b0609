// The chain of output chunks behind the session's head chunk.
#include "platform/platform.h"
#include "session/session.h"

namespace rasterout {

void ReleaseChain(OutputContext *context) {
  ChunkNode *node = context->headChunk.next;
  while (node != nullptr) {
    ChunkNode *next = node->next;
    ReleaseBlock(node->base);
    ReleaseBlock(node);
    node = next;
  }
  context->headChunk.next = nullptr;
}

}  // namespace rasterout

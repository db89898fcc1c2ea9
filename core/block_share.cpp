/*
 * Keeps one process-wide, non-owning pointer to the share.
 */
#include "core/block_share.h"

namespace {
const BlockShare* installed = nullptr;
}  // namespace

// Null uninstalls the current share.
void set_block_share(const BlockShare* share) { installed = share; }

const BlockShare* block_share() { return installed; }

#pragma once

namespace velmio::runtime {

// The pages behind an owned buffer. `huge`: aligned to and backed by 2 MiB pages where the
// system allows it and the buffer is large, for data read in full at every step (the
// weights), which then takes far fewer page walks. Such buffers are not cached: they live
// as long as a model. Short-lived buffers keep small pages: on huge ones, buffers of
// equal alignment meet in the same cache sets.
enum class PageSize { small, huge };

}

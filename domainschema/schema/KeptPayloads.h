// The large buffers media payloads let go of and keep for the next payload
// of their size (MediaPayload.h): what they hold, and giving them all back
// to the system, as when the streams that used them went. Any thread.
#pragma once

#include <cstddef>

namespace ks {

std::size_t keptPayloadBytes() noexcept;
void letGoOfKeptPayloads() noexcept;

}  // namespace ks

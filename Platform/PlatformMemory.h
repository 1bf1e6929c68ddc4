#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// How much memory a model may still take.
//
// Linux counterpart of free + inactive + purgeable pages: the kernel's MemAvailable
// (/proc/meminfo), its own estimate of memory that can be handed out without swapping,
// which counts free pages plus the reclaimable page cache and slab. When it cannot be
// read, half the physical memory.
namespace PlatformMemory {

std::uint64_t availableBytes();

// The rule above over a given /proc/meminfo text (absent when unreadable).
std::uint64_t availableBytes(const std::optional<QByteArray>& meminfo, std::uint64_t physicalBytes);

std::uint64_t physicalBytes();

}

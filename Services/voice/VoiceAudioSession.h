#pragma once

#include "MainTask.h"
#include "SerialExecutor.h"

// Orders the audio changes of the voice features on one serial queue,
// "com.velmio.audio-session". The desktop has no audio session to configure, so a change only
// keeps its place in line: a player starts once every release queued before it has run.
namespace VoiceAudioSession {

// The queue, created on first use.
SerialExecutor& queue();

// Continues the awaiting task once all audio-session work queued before it has run. Never
// throws; `recording` (whether the microphone will be used) changes nothing here. Await it
// from a named local.
inline auto activate([[maybe_unused]] bool recording)
{
    return runOn(queue(), [] { });
}

// Queues the release behind earlier work and returns at once.
void deactivate();

}

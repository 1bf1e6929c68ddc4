/*
 * Keeps audio-session changes in order by running empty jobs on one queue.
 */
#include "VoiceAudioSession.h"

SerialExecutor& VoiceAudioSession::queue()
{
    static SerialExecutor executor("com.velmio.audio-session");
    return executor;
}

void VoiceAudioSession::deactivate()
{
    queue().async([] { });
}

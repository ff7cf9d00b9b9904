/*
 * Hides the sound server by changing three environment variables.
 */
#include "NoSoundServer.h"

NoSoundServer::NoSoundServer()
{
    environment.set("XDG_RUNTIME_DIR", folder.path());
    environment.set("HOME", folder.path());
    environment.unset("PULSE_SERVER");
}

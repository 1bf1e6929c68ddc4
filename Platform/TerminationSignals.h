#pragma once

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, a closed terminal) quit the main event
// loop in an orderly way, so the application's quit handlers run and save, instead of the
// process dying at once. Call once, from the main thread, after the application exists.
namespace TerminationSignals {

void quitOnTermination();

}

/*
 * Gives the session's demo compression method an empty body, so calling it changes nothing.
 */
#include "engine/session/SessionLocal.h"

void kaSessionLocal::CompressDemoFile(const char *, const char *) {}

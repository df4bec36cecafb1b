#include "engine/session/Session.h"

kaSession *session = nullptr;

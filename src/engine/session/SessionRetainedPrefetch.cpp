// What the session prepares of the retained menu pages and level pictures before they are needed.

#include "engine/session/SessionLocal.h"

void kaSessionLocal::PrecacheRetainedLevelImages() {}
void kaSessionLocal::PrecacheRetainedLevelshots(bool, bool) {}
void kaSessionLocal::QueueRetainedLevelshot(const char *, bool) {}
void kaSessionLocal::PrepareRetainedLevel(const char *, bool) {}
void kaSessionLocal::PrefetchRetainedLevel() {}
void kaSessionLocal::SettleRetainedLevelPrefetch() {}

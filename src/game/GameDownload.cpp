#include "game/GameLocal.h"

bool kaGameLocal::ServerDownloadRequest(const char *, const char *, const char *, char[1024]) {
	return false;
}

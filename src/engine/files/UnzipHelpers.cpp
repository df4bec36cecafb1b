#include "engine/files/UnzipHelpers.h"

namespace {

const unsigned long ZIP_METHOD_STORED = 0;
const unsigned long ZIP_METHOD_DEFLATED = 8;
const unsigned long ZIP_FLAG_ENCRYPTED = 1;

} // namespace

bool unzGetCurrentFileInfoPosition(unzFile file, uint64_t *position) {
	if (file == nullptr || position == nullptr) {
		return false;
	}
	// minizip answers 0 when there is no current entry, so an offset of 0 cannot be told from
	// a failure and is refused.
	const ZPOS64_T offset = unzGetOffset64(file);
	if (offset == 0) {
		return false;
	}
	*position = static_cast<uint64_t>(offset);
	return true;
}

int unzSetCurrentFileInfoPosition(unzFile file, uint64_t position) {
	if (file == nullptr) {
		return UNZ_PARAMERROR;
	}
	return unzSetOffset64(file, static_cast<ZPOS64_T>(position));
}

unzFile unzReOpen(const char *path, unzFile file) {
	if (path == nullptr || file == nullptr) {
		return nullptr;
	}
	return unzOpen64(path);
}

int unzOpenCurrentFileChecked(unzFile file) {
	if (file == nullptr) {
		return UNZ_PARAMERROR;
	}
	unz_file_info64 info;
	const int err = unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0);
	if (err != UNZ_OK) {
		return err;
	}
	if ((info.compression_method != ZIP_METHOD_STORED && info.compression_method != ZIP_METHOD_DEFLATED) ||
	    (info.flag & ZIP_FLAG_ENCRYPTED) != 0) {
		return UNZ_BADZIPFILE;
	}
	return unzOpenCurrentFile(file);
}

// The multi-view demo container: the file header, the record headers and what a reader accepts.

#include "engine/net/MultiViewDemo.h"

#include "engine/files/File.h"

bool kaMultiViewDemo::WriteHeader() {
	return false;
}

bool kaMultiViewDemo::WriteRecord(uint16_t, uint16_t, uint16_t, const void *, int, bool) {
	return false;
}

bool kaMultiViewDemo::ReadHeader(kaFile *, header_t &) {
	return false;
}

int kaMultiViewDemo::ReadRecord(kaFile *, record_t &) {
	return 2;
}

bool kaMultiViewDemo::RecordIsSupported(const record_t &, bool) {
	return false;
}

bool MVD_ReadCString(kaFile *, kaStr &) {
	return false;
}

bool MVD_ReadDict(kaFile *, kaDict &, kaStr &) {
	return false;
}

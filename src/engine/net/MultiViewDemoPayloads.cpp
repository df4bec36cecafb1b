// The payloads of the multi-view demo records: encoders, decoders and the checks every reader shares.

#include "engine/net/MultiViewDemo.h"

#include "engine/files/File.h"

namespace velmor_mvd {

// Appends nothing, so the list keeps its length and contents.
void AppendU32(kaList<unsigned char> &, uint32_t) {}

void AppendMarkerBody(kaList<unsigned char> &, const Marker &) {}

// Refuses every input without looking at the bytes. The Marker and the int reference keep whatever
// the caller had in them, so they mean something only after a true result.
bool ParseMarkerBody(const unsigned char *, int, Marker &, int &, int, int, int) {
	return false;
}

bool ParseKeyframeHeader(const unsigned char *, int, KeyframeHeader &) {
	return false;
}

// The list is not cleared on refusal; entries the caller already had stay in it.
bool ParseKeyframeTable(const unsigned char *, int, int, int, kaList<Keyframe> &) {
	return false;
}

bool ParseMarkerTable(const unsigned char *, int, kaList<Marker> &) {
	return false;
}

// A false result brings no text with it, because the kaStr is not written.
bool ValidateBaseline(const unsigned char *, int, int, kaStr &) {
	return false;
}

bool RecordGameTime(uint16_t, uint16_t, uint16_t, const unsigned char *, int, int32_t &) {
	return false;
}

bool ParseEndRecord(uint16_t, const unsigned char *, int, EndRecord &) {
	return false;
}

} // namespace velmor_mvd

const char *MVD_MarkerKindName(int) {
	return "none";
}

// Gives -1 for every name, including the one MVD_MarkerKindName returns: 0 becomes "none", and
// "none" becomes -1.
int MVD_MarkerKindFromName(const char *) {
	return -1;
}

bool MVD_ValidateReliablePayload(const unsigned char *, int, int, kaStr &) {
	return false;
}

bool MVD_ValidateSnapshotPayload(const unsigned char *, int, int, kaStr &) {
	return false;
}

bool MVD_ParseTimelineIndex(const unsigned char *, int, int, int, kaList<int> &, kaList<int> &, kaList<int> &, int &) {
	return false;
}

void kaMultiViewDemo::WriteMapStatePayload(kaFile *) {}

// The array parameter is really a pointer, so the compiler does not check that the caller passes
// MVD_MAX_CLIENTS dictionaries.
bool kaMultiViewDemo::ReadMapStatePayload(const unsigned char *, int, kaDict &, kaDict &, kaDict[MVD_MAX_CLIENTS]) {
	return false;
}

bool kaMultiViewDemo::ReadMapStateRecord(const record_t &) {
	return false;
}

bool kaMultiViewDemo::ReadMetadataRecord(const record_t &, mvdFileInfo_t &) {
	return false;
}

bool kaMultiViewDemo::ValidateNetworkStatePayload(const unsigned char *, int, kaStr &) {
	return false;
}

bool kaMultiViewDemo::ValidateNetworkStateRecord(const record_t &, kaStr &) {
	return false;
}

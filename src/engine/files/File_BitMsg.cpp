/*
 * Adapts a bit message to the file interface; the constructor chosen fixes the mode, and a call to
 * Read or Write against that mode is a fatal error.
 */
#include "engine/files/File_BitMsg.h"

#include "lib/bitmsg/BitMsg.h"

// Both pointers name the same message, so Length and Tell can use msg in either mode.
kaFile_BitMsg::kaFile_BitMsg(kaBitMsg &msg_)
	: name("*unknown*"), mode(FS_WRITE), writeMsg(&msg_), msg(&msg_) {
}

kaFile_BitMsg::kaFile_BitMsg(const kaBitMsg &msg_)
	: name("*unknown*"), mode(FS_READ), writeMsg(nullptr), msg(&msg_) {
}

kaFile_BitMsg::~kaFile_BitMsg() {
}

int kaFile_BitMsg::Read(void *buffer, int len) {
	if ((mode & FS_READ) == 0) {
		kaLib::FatalError("kaFile_BitMsg::Read: %s not opened in read mode", name.c_str());
	}
	if (len <= 0 || buffer == nullptr) {
		return 0;
	}
	return msg->ReadData(buffer, len);
}

int kaFile_BitMsg::Write(const void *buffer, int len) {
	if ((mode & FS_WRITE) == 0 || writeMsg == nullptr) {
		kaLib::FatalError("kaFile_BitMsg::Write: %s not opened in write mode", name.c_str());
	}
	// Tested after the mode, so even an empty write is fatal on a read-only file.
	if (len <= 0 || buffer == nullptr) {
		return 0;
	}
	writeMsg->WriteData(buffer, len);
	return len;
}

int kaFile_BitMsg::Length() {
	return msg->GetSize();
}

int kaFile_BitMsg::Tell() {
	return (mode & FS_READ) != 0 ? msg->GetReadCount() : msg->GetSize();
}

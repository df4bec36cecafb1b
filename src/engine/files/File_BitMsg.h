#pragma once

#include "engine/files/File.h"
#include "lib/strings/Str.h"

class kaBitMsg;

/*
==============================================================
	kaFile_BitMsg: a file view over a bit message, which it does not own.
	Over a writable message the file writes; over a const one it reads.
	Reads and writes are raw bytes at byte boundaries of the message.
==============================================================
*/
class kaFile_BitMsg : public kaFile {
public:
	explicit kaFile_BitMsg(kaBitMsg &msg);
	explicit kaFile_BitMsg(const kaBitMsg &msg);
	~kaFile_BitMsg() override;

	kaFile_BitMsg(const kaFile_BitMsg &) = delete;
	kaFile_BitMsg &operator=(const kaFile_BitMsg &) = delete;

	const char *GetName() override { return name.c_str(); }
	const char *GetFullPath() override { return name.c_str(); }
	int Read(void *buffer, int len) override;
	int Write(const void *buffer, int len) override;
	int Length() override;
	int64_t Timestamp() override { return 0; }
	// Bytes read so far in read mode; the message's size in write mode.
	int Tell() override;
	void ForceFlush() override {}
	void Flush() override {}

private:
	kaStr name;
	int mode;
	kaBitMsg *writeMsg;         // null in read mode
	const kaBitMsg *msg;
};

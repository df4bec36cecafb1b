/*
 * Writes to one bit message through a file adapter and reads it back through a second, both moving
 * the message's own cursor, so the three bits put in directly must also be taken out directly
 * before the integer.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/files/File_BitMsg.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/strings/Str.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class File_BitMsgTest : public LibTest {};

TEST_F(File_BitMsgTest, WritesAndReadsThroughTheMessage) {
	uint8_t buf[64];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(1, 3);
	{
		kaFile_BitMsg out(msg);
		EXPECT_STREQ(out.GetName(), "*unknown*");
		EXPECT_EQ(out.WriteInt(0x01020304), 4);   // starts at the next byte boundary
		EXPECT_EQ(out.WriteString("hey"), 3);
		EXPECT_EQ(out.Write(nullptr, 4), 0);
		EXPECT_EQ(out.Write(buf, 0), 0);
		EXPECT_EQ(out.Length(), 12);
		EXPECT_EQ(out.Tell(), 12);
		EXPECT_EQ(out.Seek(0, FS_SEEK_SET), -1);
		char c;
		EXPECT_THROW(out.Read(&c, 1), kaFatalErrorForTest);
	}
	// The three bits take a whole byte, then come the integer lowest byte first, the string length
	// in four bytes and the letters: 1 + 4 + 4 + 3 = 12.
	const uint8_t expected[] = {1, 4, 3, 2, 1, 3, 0, 0, 0, 'h', 'e', 'y'};
	EXPECT_EQ(std::memcmp(buf, expected, sizeof(expected)), 0);

	// Constness picks the mode: through a const reference the file reads and refuses writes.
	const kaBitMsg &received = msg;
	kaFile_BitMsg in(received);
	EXPECT_EQ(received.ReadBits(3), 1);
	int value = 0;
	EXPECT_EQ(in.ReadInt(value), 4);
	EXPECT_EQ(value, 0x01020304);
	kaStr text;
	EXPECT_EQ(in.ReadString(text), 3);
	EXPECT_STREQ(text.c_str(), "hey");
	EXPECT_EQ(in.Tell(), 12);

	// Past the end: the short count, and the message shows the overflow.
	EXPECT_EQ(in.ReadInt(value), 0);
	EXPECT_TRUE(received.IsReadOverflowed());
	EXPECT_THROW(in.Write("x", 1), kaFatalErrorForTest);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE

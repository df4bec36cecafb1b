// User commands: which fields equality and the input-change test look at, the repeat rule for a
// missing command, and the network form with and without a base, against random commands, cut
// messages and game times whose sign the long counter cannot carry.

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/AsyncNetwork.h"
#include "engine/net/Usercmd.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/FakeCommon.h"

namespace {

class UsercmdCodingTest : public LibTest {};

const char *const SIGN_WARNING = "kaBitMsg::WriteDeltaLongCounter: unencodable high-bit change";

// A fixed command whose input fields are all non-zero and partly at the end of their range, so a
// dropped or wrongly signed field shows. The empty braces zero what is not named here, padding and
// padding2 included; tests that compare commands with memcmp depend on that.
usercmd_t SampleCmd() {
	usercmd_t cmd = {};
	cmd.gameFrame = 700;
	cmd.gameTime = 11666;
	cmd.duplicateCount = 2;
	cmd.buttons = 0x8013;
	cmd.forwardmove = 127;
	cmd.rightmove = -128;
	cmd.upmove = 5;
	cmd.angles[0] = -1200;
	cmd.angles[1] = 32767;
	cmd.angles[2] = -32768;
	cmd.mx = 1234;
	cmd.my = -4321;
	cmd.impulse = 19;
	cmd.flags = 1;
	cmd.sequence = 99;
	return cmd;
}

// The constant seed repeats the same sequence in each run, so a failing round can be reproduced.
// The random tests share this one engine: running only some of them, or adding a draw, shifts the
// values that later draws give.
std::mt19937 &Rng() {
	static std::mt19937 rng(48104);
	return rng;
}

// Keeps the low bits of one draw: 5 bits give the mask 31 and a result from 0 to 31. bits must
// stay below 32, because shifting a 32-bit value by its full width is undefined.
int RandomBits(int bits) {
	return static_cast<int>(Rng()() & ((1u << bits) - 1));
}

// Filled by byte, not by field, so the members that do not travel hold random values as well, and
// a reader that let one through would fail the comparison with Travelled.
usercmd_t RandomCmd() {
	usercmd_t cmd;
	uint8_t *bytes = reinterpret_cast<uint8_t *>(&cmd);
	for (size_t i = 0; i < sizeof(cmd); i++) {
		bytes[i] = static_cast<uint8_t>(Rng()());
	}
	return cmd;
}

// A command that shares each field with base about half of the time, and whose game time is
// often near the base's, so every width of the long counter is exercised.
usercmd_t RandomCmdNear(const usercmd_t &base) {
	usercmd_t cmd = RandomCmd();
	auto keep = [] { return (Rng()() & 1) != 0; };
	if (keep()) cmd.buttons = base.buttons;
	if (keep()) cmd.mx = base.mx;
	if (keep()) cmd.my = base.my;
	if (keep()) cmd.forwardmove = base.forwardmove;
	if (keep()) cmd.rightmove = base.rightmove;
	if (keep()) cmd.upmove = base.upmove;
	for (int i = 0; i < 3; i++) {
		if (keep()) cmd.angles[i] = base.angles[i];
	}
	switch (Rng()() % 3) {
		case 0: cmd.gameTime = base.gameTime; break;
		// The width is 1 to 31, so the XOR reaches bit 30 at most and the sign stays the base's.
		// With width 4, a base time of 1000 becomes something from 992 to 1007.
		case 1: cmd.gameTime = base.gameTime ^ RandomBits(static_cast<int>(Rng()() % 31) + 1); break;
		default: break; // fully random: the sign differs half of the time
	}
	return cmd;
}

// What the receiver should see: the fields that travel, the others 0.
usercmd_t Travelled(const usercmd_t &sent, int gameTime) {
	// The time is a separate parameter because the receiver may end up with the base's time
	// instead of the sent one, as happens when their signs differ.
	usercmd_t cmd = {};
	cmd.gameTime = gameTime;
	cmd.buttons = sent.buttons;
	cmd.forwardmove = sent.forwardmove;
	cmd.rightmove = sent.rightmove;
	cmd.upmove = sent.upmove;
	std::memcpy(cmd.angles, sent.angles, sizeof(cmd.angles));
	cmd.mx = sent.mx;
	cmd.my = sent.my;
	return cmd;
}

// Compares whole structs, so members that should be 0 are checked along with those that travel.
void ExpectSameBytes(const usercmd_t &expected, const usercmd_t &actual, int round) {
	EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(usercmd_t)), 0)
		<< "round " << round << ": time " << expected.gameTime << " vs " << actual.gameTime;
}

TEST_F(UsercmdCodingTest, EqualityAndInputChangeLookAtDifferentFields) {
	struct Case {
		const char *field;
		void (*change)(usercmd_t &);
		bool equal;
		bool inputChanged;
	};
	// The steps lead away from the limits in SampleCmd: forwardmove goes from 127 to 126,
	// rightmove from -128 to -127. The rows from mx to flags are where the two tests part: the
	// commands are unequal, yet the input does not count as changed.
	const Case cases[] = {
		{"gameFrame", [](usercmd_t &c) { c.gameFrame++; }, true, false},
		{"gameTime", [](usercmd_t &c) { c.gameTime++; }, true, false},
		{"duplicateCount", [](usercmd_t &c) { c.duplicateCount++; }, true, false},
		{"sequence", [](usercmd_t &c) { c.sequence++; }, true, false},
		{"padding", [](usercmd_t &c) { c.padding = 7; c.padding2 = 7; }, true, false},
		{"buttons", [](usercmd_t &c) { c.buttons ^= 0x2000; }, false, true},
		{"forwardmove", [](usercmd_t &c) { c.forwardmove--; }, false, true},
		{"rightmove", [](usercmd_t &c) { c.rightmove++; }, false, true},
		{"upmove", [](usercmd_t &c) { c.upmove++; }, false, true},
		{"pitch", [](usercmd_t &c) { c.angles[0]++; }, false, true},
		{"yaw", [](usercmd_t &c) { c.angles[1]--; }, false, true},
		{"roll", [](usercmd_t &c) { c.angles[2]++; }, false, true},
		{"mx", [](usercmd_t &c) { c.mx++; }, false, false},
		{"my", [](usercmd_t &c) { c.my++; }, false, false},
		{"impulse", [](usercmd_t &c) { c.impulse++; }, false, false},
		{"flags", [](usercmd_t &c) { c.flags ^= 1; }, false, false},
	};
	const usercmd_t a = SampleCmd();
	for (const Case &c : cases) {
		usercmd_t b = a;
		c.change(b);
		EXPECT_EQ(a == b, c.equal) << c.field;
		EXPECT_EQ(a != b, !c.equal) << c.field;
		EXPECT_EQ(kaAsyncNetwork::UsercmdInputChanged(a, b), c.inputChanged) << c.field;
	}
}

// Without a base the size does not depend on the values: 152 bits, or 19 bytes. With the longest
// lead of 7 bits that makes 159 bits, which fit in 20 bytes.
TEST_F(UsercmdCodingTest, RandomCommandsRoundTripWithoutBaseIn152Bits) {
	uint8_t buffer[64];
	for (int round = 0; round < 2000; round++) {
		const usercmd_t sent = RandomCmd();
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		// An odd start, so the fields straddle bytes.
		const int lead = round % 8;
		if (lead > 0) {
			msg.WriteBits(0, lead);
		}
		kaAsyncNetwork::WriteUserCmdDelta(msg, sent, nullptr);
		ASSERT_EQ(msg.GetNumBitsWritten(), lead + 152) << round;

		// Reading begins at the start of the same message, so the lead must be consumed first to
		// reach the command.
		if (lead > 0) {
			msg.ReadBits(lead);
		}
		usercmd_t got;
		// A non-zero fill exposes any member the reader leaves unset, including those it has to
		// set to 0.
		std::memset(&got, 0x5A, sizeof(got));
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, nullptr)) << round;
		ExpectSameBytes(Travelled(sent, sent.gameTime), got, round);
		// Since 152 bits are whole bytes, only the lead decides what is left: a lead of 3 gives
		// 155 bits in 20 bytes, so 5 remain.
		EXPECT_EQ(msg.GetRemainingReadBits(), (8 - lead) % 8) << round;
	}
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(UsercmdCodingTest, RandomCommandsRoundTripAgainstRandomBases) {
	uint8_t buffer[64];
	int signChanges = 0;
	for (int round = 0; round < 5000; round++) {
		const usercmd_t base = RandomCmd();
		const usercmd_t sent = RandomCmdNear(base);
		// Drops the previous round's warnings; otherwise one sign change would make the later
		// rounds look warned too.
		Common().Clear();
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		const int lead = round % 8;
		if (lead > 0) {
			msg.WriteBits(1, lead);
		}
		kaAsyncNetwork::WriteUserCmdDelta(msg, sent, &base);

		// The XOR has its top bit set only when the two signs differ, as for -1 and 5.
		const bool signDiffers = ((sent.gameTime ^ base.gameTime) & INT32_MIN) != 0;
		signChanges += signDiffers ? 1 : 0;
		EXPECT_EQ(Common().Warned(SIGN_WARNING), signDiffers) << round;

		if (lead > 0) {
			msg.ReadBits(lead);
		}
		usercmd_t got;
		std::memset(&got, 0xA5, sizeof(got));
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, &base)) << round;
		// A sign change costs only the game time, which falls back to the base's; the other fields
		// must still arrive as sent.
		ExpectSameBytes(Travelled(sent, signDiffers ? base.gameTime : sent.gameTime), got, round);
		EXPECT_EQ(msg.GetRemainingReadBits(), (8 - msg.GetNumBitsWritten() % 8) % 8) << round;
	}
	// A third of the rounds take a fully random time and half of those change sign, so about 833
	// of 5000 are expected; 100 leaves ample room.
	EXPECT_GT(signChanges, 100); // the sign case was really exercised
}

TEST_F(UsercmdCodingTest, CommandEqualToItsBaseTakes14Bits) {
	uint8_t buffer[16];
	const usercmd_t base = SampleCmd();
	usercmd_t sent = base;
	// Fields that do not travel change nothing on the wire.
	sent.gameFrame = 1;
	sent.impulse = 3;
	sent.sequence = -5;
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	kaAsyncNetwork::WriteUserCmdDelta(msg, sent, &base);
	// Five bits for the game time's counter, then one unset change bit for each of the nine other
	// fields that travel.
	EXPECT_EQ(msg.GetNumBitsWritten(), 5 + 9);
	EXPECT_EQ(msg.ReadBits(14), 0);
}

TEST_F(UsercmdCodingTest, GameTimeCrossingTheSignIsSentUnchangedWithTheWarning) {
	struct Case {
		int baseTime;
		int time;
	};
	// Covers both directions, negative to positive and back, and the step where a counter wraps
	// from its largest value to its smallest.
	const Case cases[] = {{-1, 5}, {INT32_MAX, INT32_MIN}, {0, -16}};
	for (const Case &c : cases) {
		Common().Clear();
		uint8_t buffer[16];
		usercmd_t base = SampleCmd();
		base.gameTime = c.baseTime;
		usercmd_t sent = base;
		sent.gameTime = c.time;
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		kaAsyncNetwork::WriteUserCmdDelta(msg, sent, &base);
		EXPECT_TRUE(Common().Warned(SIGN_WARNING)) << c.time;
		EXPECT_EQ(msg.GetNumBitsWritten(), 14) << c.time; // n = 0
		usercmd_t got;
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, &base));
		EXPECT_EQ(got.gameTime, c.baseTime);
	}
}

TEST_F(UsercmdCodingTest, CutCommandIsRefusedAndLeavesTheReaderWhereItWas) {
	for (const bool withBase : {false, true}) {
		usercmd_t base = SampleCmd();
		usercmd_t sent = SampleCmd();
		// The time grows from 11666 to 86231, so its sign is kept and the counter can carry it.
		// The changed fields make the form with a base longer than the bare 14 bits.
		sent.gameTime += 0x12345;
		sent.buttons ^= 1;
		sent.angles[2] = 0;
		sent.my = 0;
		uint8_t buffer[64];
		kaBitMsg writer;
		writer.InitWrite(buffer, sizeof(buffer));
		// Three leading bits put the command in mid-byte, so a refused read has to restore the bit
		// position as well as the byte count.
		writer.WriteBits(5, 3);
		kaAsyncNetwork::WriteUserCmdDelta(writer, sent, withBase ? &base : nullptr);
		const int size = writer.GetSize();

		// The last byte holds at least one written bit, so even the longest cut loses part of the
		// command.
		for (int cut = 0; cut < size; cut++) {
			kaBitMsg msg;
			msg.InitRead(buffer, cut);
			if (cut > 0) {
				msg.ReadBits(3);
			}
			const int readCount = msg.GetReadCount();
			const int readBit = msg.GetReadBit();
			// Preset to the same values as base, which is why the comparison with base below
			// proves that nothing was written, in the round without a base too.
			usercmd_t got = SampleCmd();
			EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, withBase ? &base : nullptr))
				<< "cut " << cut << " base " << withBase;
			EXPECT_EQ(msg.GetReadCount(), readCount) << cut;
			EXPECT_EQ(msg.GetReadBit(), readBit) << cut;
			EXPECT_FALSE(msg.IsReadOverflowed()) << cut;
			EXPECT_EQ(std::memcmp(&got, &base, sizeof(got)), 0) << "the command was touched at cut " << cut;
		}
		// The uncut message must be accepted, which ties the refusals above to the missing bytes.
		kaBitMsg whole;
		whole.InitRead(buffer, size);
		whole.ReadBits(3);
		usercmd_t got;
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(whole, got, withBase ? &base : nullptr));
		EXPECT_EQ(got.gameTime, sent.gameTime);
	}
}

TEST_F(UsercmdCodingTest, MessageAlreadyReadPastItsEndIsRefused) {
	uint8_t buffer[64] = {};
	kaBitMsg msg;
	msg.InitRead(buffer, sizeof(buffer));
	// The buffer still has 64 unread bytes, so only the overflow mark can cause the refusal.
	msg.SetReadOverflow();
	const usercmd_t base = SampleCmd();
	usercmd_t got;
	EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, nullptr));
	EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, &base));
}

TEST_F(UsercmdCodingTest, GenuineCommandIsNotDuplicated) {
	const usercmd_t previous = SampleCmd();
	usercmd_t current = SampleCmd();
	// One unit later than the previous command is enough to count as genuine. The frame and time
	// passed in must then leave no trace.
	current.gameTime = previous.gameTime + 1;
	current.buttons = 0;
	const usercmd_t before = current;
	EXPECT_FALSE(kaAsyncNetwork::DuplicateUsercmd(previous, current, 1, 2));
	EXPECT_EQ(std::memcmp(&current, &before, sizeof(current)), 0);
}

TEST_F(UsercmdCodingTest, LongRunOfDuplicatesStopsFiringAndSlowsDown) {
	usercmd_t previous = SampleCmd();
	previous.duplicateCount = 0;
	previous.buttons = 0x3; // attack and run
	previous.forwardmove = 127;
	previous.rightmove = -128;
	previous.upmove = 2;
	// Indexed by n - 26, for the eight duplicates 26 to 33. The moves are halved each time until
	// they rest at 1 and -2.
	const int8_t forwardAfter[] = {63, 31, 15, 7, 3, 1, 1, 1};
	const int8_t rightAfter[] = {-64, -32, -16, -8, -4, -2, -2, -2};
	for (int n = 1; n <= 33; n++) {
		usercmd_t current = {};
		current.gameTime = previous.gameTime; // not later: missing
		ASSERT_TRUE(kaAsyncNetwork::DuplicateUsercmd(previous, current, 1000 + n, 20000 + n));
		EXPECT_EQ(current.duplicateCount, n);
		EXPECT_EQ(current.gameFrame, 1000 + n);
		EXPECT_EQ(current.gameTime, 20000 + n);
		EXPECT_EQ(current.sequence, previous.sequence);
		EXPECT_EQ(current.upmove, 2) << n;
		if (n <= 25) {
			EXPECT_EQ(current.buttons, 0x3) << n;
			EXPECT_EQ(current.forwardmove, 127) << n;
			EXPECT_EQ(current.rightmove, -128) << n;
		} else {
			EXPECT_EQ(current.buttons, 0x2) << n;
			EXPECT_EQ(current.forwardmove, forwardAfter[n - 26]) << n;
			EXPECT_EQ(current.rightmove, rightAfter[n - 26]) << n;
		}
		// Each duplicate is the base of the next, so the count rises by one and the halvings build
		// on each other.
		previous = current;
	}
}

TEST_F(UsercmdCodingTest, DuplicateCountSaturates) {
	usercmd_t previous = SampleCmd();
	// One more would overflow the signed count, so it has to stay put. It is also far beyond 25,
	// so the lowest button bit must be cleared.
	previous.duplicateCount = INT32_MAX;
	usercmd_t current = previous;
	ASSERT_TRUE(kaAsyncNetwork::DuplicateUsercmd(previous, current, 0, previous.gameTime));
	EXPECT_EQ(current.duplicateCount, INT32_MAX);
	EXPECT_EQ(current.buttons & 1, 0);
}

} // namespace

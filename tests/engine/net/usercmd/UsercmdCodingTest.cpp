// User commands: which fields equality and the input-change test look at, the repeat rule for a
// missing command, and the network form with and without a base, against random commands, cut
// messages and game times whose sign the long counter cannot carry.

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/Usercmd.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class UsercmdCodingTest : public LibTest {};

// Tests look for this text through Common().Warned, so rewording the warning in the message writer
// makes both sign tests fail.
const char *const SIGN_WARNING = "kaBitMsg::WriteDeltaLongCounter: unencodable high-bit change";

// The braces zero the padding too, so whole-struct byte compares against this command are
// meaningful. Several fields sit at the limits of their types, and buttons has bit 15 set, so its
// signed 16-bit form is negative.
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

// The seed is fixed, and the one generator is shared by all the random tests here. The numbers a
// test sees therefore depend on which tests ran before it in the same process.
std::mt19937 &Rng() {
	static std::mt19937 rng(48104);
	return rng;
}

// Needs bits in 0 to 31, because shifting by 32 is undefined. With bits = 3 the mask is 7 and the
// result is 0 to 7.
int RandomBits(int bits) {
	return static_cast<int>(Rng()() & ((1u << bits) - 1));
}

// Fills every byte, padding and fields that do not travel included. A coder that let one of those
// through would then fail the byte compare against Travelled.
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
	// One third of the commands keep the base's time, one third differ from it somewhere in the
	// low 1 to 31 bits, and one third are unrelated.
	switch (Rng()() % 3) {
		case 0: cmd.gameTime = base.gameTime; break;
		// The xor cannot reach bit 31, so the sign stays the base's. If the draw is 4,
		// RandomBits(5) changes at most the low five bits.
		case 1: cmd.gameTime = base.gameTime ^ RandomBits(static_cast<int>(Rng()() % 31) + 1); break;
		default: break; // fully random: the sign differs half of the time
	}
	return cmd;
}

// What the receiver should see: the fields that travel, the others 0.
usercmd_t Travelled(const usercmd_t &sent, int gameTime) {
	// Starting from zero gives the fields that stay behind, and the padding, the value the reader
	// must produce. The time is a separate argument because a delta across the sign delivers the
	// base's time, not the sent one.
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

// Compares raw bytes because operator== passes over gameTime, sequence, the counters and the
// padding. Fill bytes the reader left behind are caught here as well.
void ExpectSameBytes(const usercmd_t &expected, const usercmd_t &actual, int round) {
	EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(usercmd_t)), 0)
		<< "round " << round << ": time " << expected.gameTime << " vs " << actual.gameTime;
}

TEST_F(UsercmdCodingTest, EqualityAndInputChangeLookAtDifferentFields) {
	// equal is what operator== must say after one change, and inputChanged what
	// UsercmdInputChanged must say. The two disagree for mx, my, impulse and flags, which break
	// equality but do not count as changed input.
	struct Case {
		const char *field;
		void (*change)(usercmd_t &);
		bool equal;
		bool inputChanged;
	};
	// Fields that SampleCmd puts at a limit are moved away from it: forwardmove goes down from
	// 127, rightmove up from -128, yaw down from 32767 and roll up from -32768.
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
		// A new copy for each row, so a and b differ in that row's field alone.
		usercmd_t b = a;
		c.change(b);
		EXPECT_EQ(a == b, c.equal) << c.field;
		EXPECT_EQ(a != b, !c.equal) << c.field;
		EXPECT_EQ(kaAsyncNetwork::UsercmdInputChanged(a, b), c.inputChanged) << c.field;
	}
}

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
		// The full form has a fixed size: 32 bits of time, 3 * 16 for buttons, mx and my, 3 * 8
		// for the moves and 3 * 16 for the angles, which makes 152.
		ASSERT_EQ(msg.GetNumBitsWritten(), lead + 152) << round;

		if (lead > 0) {
			msg.ReadBits(lead);
		}
		usercmd_t got;
		// The fill makes a field the reader forgot to set show up as 0x5A bytes instead of a lucky
		// zero.
		std::memset(&got, 0x5A, sizeof(got));
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, nullptr)) << round;
		ExpectSameBytes(Travelled(sent, sent.gameTime), got, round);
		// What is left is the unused tail of the last byte. With lead = 3, 155 bits are written
		// into 20 bytes, so 5 of the 160 bits remain.
		EXPECT_EQ(msg.GetRemainingReadBits(), (8 - lead) % 8) << round;
	}
	// Warnings are not cleared inside the loop, so this covers all 2000 rounds: without a base
	// there is no sign to cross and nothing to warn about.
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(UsercmdCodingTest, RandomCommandsRoundTripAgainstRandomBases) {
	uint8_t buffer[64];
	int signChanges = 0;
	for (int round = 0; round < 5000; round++) {
		const usercmd_t base = RandomCmd();
		const usercmd_t sent = RandomCmdNear(base);
		// Forgets the last round's warnings, so that Warned below speaks only of this write.
		Common().Clear();
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		const int lead = round % 8;
		if (lead > 0) {
			msg.WriteBits(1, lead);
		}
		kaAsyncNetwork::WriteUserCmdDelta(msg, sent, &base);

		// The xor is negative exactly when the two times have different sign bits, as for -1 and
		// 5.
		const bool signDiffers = ((sent.gameTime ^ base.gameTime) & INT32_MIN) != 0;
		signChanges += signDiffers ? 1 : 0;
		EXPECT_EQ(Common().Warned(SIGN_WARNING), signDiffers) << round;

		if (lead > 0) {
			msg.ReadBits(lead);
		}
		usercmd_t got;
		std::memset(&got, 0xA5, sizeof(got));
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, &base)) << round;
		// Across a sign change the writer sends the time as unchanged, so the receiver ends up
		// with the base's time while all other fields still arrive.
		ExpectSameBytes(Travelled(sent, signDiffers ? base.gameTime : sent.gameTime), got, round);
		EXPECT_EQ(msg.GetRemainingReadBits(), (8 - msg.GetNumBitsWritten() % 8) % 8) << round;
	}
	// About one round in six should cross the sign, a third of them being fully random and half of
	// those differing, so some 830 of 5000. The low bar fails only if RandomCmdNear stops
	// producing the case.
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
	// Five bits say how many low bits of the time follow, here none, and one flag bit each covers
	// buttons, mx, my, the three moves and the three angles.
	EXPECT_EQ(msg.GetNumBitsWritten(), 5 + 9);
	EXPECT_EQ(msg.ReadBits(14), 0);
}

TEST_F(UsercmdCodingTest, GameTimeCrossingTheSignIsSentUnchangedWithTheWarning) {
	struct Case {
		int baseTime;
		int time;
	};
	// Each pair has opposite sign bits; INT32_MAX and INT32_MIN differ in all 32 bits, while 0 and
	// -16 lie close together.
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
		// In the first case 5 was sent, but the receiver sees -1.
		EXPECT_EQ(got.gameTime, c.baseTime);
	}
}

TEST_F(UsercmdCodingTest, CutCommandIsRefusedAndLeavesTheReaderWhereItWas) {
	for (const bool withBase : {false, true}) {
		usercmd_t base = SampleCmd();
		usercmd_t sent = SampleCmd();
		// These changes make the delta form carry real values and not just clear flags, so cuts
		// can fall inside them.
		sent.gameTime += 0x12345;
		sent.buttons ^= 1;
		sent.angles[2] = 0;
		sent.my = 0;
		uint8_t buffer[64];
		kaBitMsg writer;
		writer.InitWrite(buffer, sizeof(buffer));
		// Three bits in front make the command start in the middle of a byte, so a restored
		// position has a bit part to get right as well.
		writer.WriteBits(5, 3);
		kaAsyncNetwork::WriteUserCmdDelta(writer, sent, withBase ? &base : nullptr);
		const int size = writer.GetSize();

		// The size is rounded up to whole bytes, so even the longest cut loses at least one bit of
		// the command. Without a base 3 + 152 bits take 20 bytes, and 19 bytes leave only 149 bits
		// after the lead.
		for (int cut = 0; cut < size; cut++) {
			kaBitMsg msg;
			msg.InitRead(buffer, cut);
			// An empty message has no lead to skip; reading it would set the overflow flag, which
			// is checked below.
			if (cut > 0) {
				msg.ReadBits(3);
			}
			const int readCount = msg.GetReadCount();
			const int readBit = msg.GetReadBit();
			// Starts out equal to base, which is the same sample, so the compare with base below
			// shows whether a refused read wrote anything.
			usercmd_t got = SampleCmd();
			EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, withBase ? &base : nullptr))
				<< "cut " << cut << " base " << withBase;
			EXPECT_EQ(msg.GetReadCount(), readCount) << cut;
			EXPECT_EQ(msg.GetReadBit(), readBit) << cut;
			EXPECT_FALSE(msg.IsReadOverflowed()) << cut;
			EXPECT_EQ(std::memcmp(&got, &base, sizeof(got)), 0) << "the command was touched at cut " << cut;
		}
		// The uncut message must decode, which shows that the refusals above came from the cut and
		// not from the data.
		kaBitMsg whole;
		whole.InitRead(buffer, size);
		whole.ReadBits(3);
		usercmd_t got;
		ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(whole, got, withBase ? &base : nullptr));
		EXPECT_EQ(got.gameTime, sent.gameTime);
	}
}

// The network form field by field, as the message's own calls lay it down and take it up: the
// reference the coders, which pack a whole command at once, must match bit for bit.
void ReferenceWrite(kaBitMsg &msg, const usercmd_t &cmd, const usercmd_t *base) {
	if (base == nullptr) {
		msg.WriteBits(cmd.gameTime, 32);
		// A negative width means a signed value, so the unsigned buttons are cast first: 0x8013
		// goes out as -32749 and not as 32787, which is outside the signed 16-bit range.
		msg.WriteBits(static_cast<int16_t>(cmd.buttons), -16);
		msg.WriteBits(cmd.mx, -16);
		msg.WriteBits(cmd.my, -16);
		msg.WriteBits(cmd.forwardmove, -8);
		msg.WriteBits(cmd.rightmove, -8);
		msg.WriteBits(cmd.upmove, -8);
		for (const int16_t angle : cmd.angles) {
			msg.WriteBits(angle, -16);
		}
		return;
	}
	// The order is the same as in the full form. Each delta carries no field name, so the reader
	// must take the fields in exactly this order.
	msg.WriteDeltaLongCounter(base->gameTime, cmd.gameTime);
	msg.WriteDelta(static_cast<int16_t>(base->buttons), static_cast<int16_t>(cmd.buttons), -16);
	msg.WriteDelta(base->mx, cmd.mx, -16);
	msg.WriteDelta(base->my, cmd.my, -16);
	msg.WriteDelta(base->forwardmove, cmd.forwardmove, -8);
	msg.WriteDelta(base->rightmove, cmd.rightmove, -8);
	msg.WriteDelta(base->upmove, cmd.upmove, -8);
	for (int i = 0; i < 3; i++) {
		msg.WriteDelta(base->angles[i], cmd.angles[i], -16);
	}
}

bool ReferenceRead(const kaBitMsg &msg, usercmd_t &cmd, const usercmd_t *base) {
	usercmd_t read = {};
	if (base == nullptr) {
		// All widths are fixed here, so one check up front is enough, and a refused message has
		// not been moved.
		if (msg.GetRemainingReadBits() < usercmd_t::FULL_DELTA_BITS) {
			return false;
		}
		read.gameTime = msg.ReadBits(32);
		// The sign-extended value goes back to unsigned: -32749 becomes 0x8013 again.
		read.buttons = static_cast<uint16_t>(msg.ReadBits(-16));
		read.mx = static_cast<int16_t>(msg.ReadBits(-16));
		read.my = static_cast<int16_t>(msg.ReadBits(-16));
		read.forwardmove = static_cast<int8_t>(msg.ReadBits(-8));
		read.rightmove = static_cast<int8_t>(msg.ReadBits(-8));
		read.upmove = static_cast<int8_t>(msg.ReadBits(-8));
		for (int16_t &angle : read.angles) {
			angle = static_cast<int16_t>(msg.ReadBits(-16));
		}
	} else {
		// The length of a delta is known only after reading it, so a copy does the reading. If the
		// copy runs past the end, the caller's message keeps both its position and its clear
		// overflow flag.
		const kaBitMsg probe = msg;
		read.gameTime = probe.ReadDeltaLongCounter(base->gameTime);
		read.buttons = static_cast<uint16_t>(probe.ReadDelta(static_cast<int16_t>(base->buttons), -16));
		read.mx = static_cast<int16_t>(probe.ReadDelta(base->mx, -16));
		read.my = static_cast<int16_t>(probe.ReadDelta(base->my, -16));
		read.forwardmove = static_cast<int8_t>(probe.ReadDelta(base->forwardmove, -8));
		read.rightmove = static_cast<int8_t>(probe.ReadDelta(base->rightmove, -8));
		read.upmove = static_cast<int8_t>(probe.ReadDelta(base->upmove, -8));
		for (int i = 0; i < 3; i++) {
			read.angles[i] = static_cast<int16_t>(probe.ReadDelta(base->angles[i], -16));
		}
		if (probe.IsReadOverflowed()) {
			return false;
		}
		// Only a complete read moves the caller's message. The message is const, but its read
		// position can still change.
		msg.SetReadPosition(probe);
	}
	cmd = read;
	return true;
}

// Random commands and bases behind random lead-ins, in messages with room to spare, just enough
// room or too little; every message then read back whole and cut at every byte.
TEST_F(UsercmdCodingTest, WholeCommandCodingMatchesTheFieldByFieldForm) {
	for (int round = 0; round < 3000; round++) {
		const usercmd_t base = RandomCmd();
		const usercmd_t cmd = RandomCmdNear(base);
		const bool withBase = round % 4 != 0;
		const int leadBits = static_cast<int>(Rng()() % 70);
		// The same value is written in every chunk of the lead, so it has to fit the narrowest
		// one; a remainder of 0 uses one bit instead.
		const int lead = RandomBits(leadBits % 32 == 0 ? 1 : leadBits % 32);
		// 4 to 43 bytes. The longest lead with a full command takes 69 + 152 = 221 bits, or 28
		// bytes, so some rooms are too small.
		const int room = 4 + static_cast<int>(Rng()() % 40);
		uint8_t ours[64];
		uint8_t reference[64];
		// Both buffers start with the same fill and are compared over all 64 bytes, so a write
		// beyond the room or past the end of the message is found too.
		std::memset(ours, 0xA5, sizeof(ours));
		std::memset(reference, 0xA5, sizeof(reference));
		kaBitMsg ourMsg;
		kaBitMsg referenceMsg;
		ourMsg.InitWrite(ours, room);
		referenceMsg.InitWrite(reference, room);
		for (kaBitMsg *msg : {&ourMsg, &referenceMsg}) {
			msg->SetAllowOverflow(true);
			for (int b = 0; b < leadBits; b += 32) {
				// A lead of 69 bits is written as 32, 32 and 5.
				msg->WriteBits(lead, leadBits - b >= 32 ? 32 : (leadBits - b) % 32);
			}
		}
		kaAsyncNetwork::WriteUserCmdDelta(ourMsg, cmd, withBase ? &base : nullptr);
		ReferenceWrite(referenceMsg, cmd, withBase ? &base : nullptr);
		ASSERT_EQ(ourMsg.GetSize(), referenceMsg.GetSize()) << round;
		ASSERT_EQ(ourMsg.GetNumBitsWritten(), referenceMsg.GetNumBitsWritten()) << round;
		ASSERT_EQ(ourMsg.IsOverflowed(), referenceMsg.IsOverflowed()) << round;
		ASSERT_EQ(std::memcmp(ours, reference, sizeof(ours)), 0) << round;

		for (int cut = referenceMsg.GetSize(); cut >= 0; cut--) {
			kaBitMsg ourRead;
			kaBitMsg referenceRead;
			// Both readers take the reference bytes, so the reading side is judged apart from the
			// writing side.
			ourRead.InitRead(reference, cut);
			referenceRead.InitRead(reference, cut);
			// For short cuts this puts the position past the end, for example 69 bits into a
			// message of 2 bytes, and both readers must refuse it alike.
			ourRead.SetNumBitsRead(leadBits);
			referenceRead.SetNumBitsRead(leadBits);
			// Both results start from the same random bytes. After a refusal they match only if
			// neither was touched, and after a success only if the same fields were cleared.
			usercmd_t ourCmd = base;
			usercmd_t referenceCmd = base;
			const bool ourOk = kaAsyncNetwork::ReadUserCmdDelta(ourRead, ourCmd, withBase ? &base : nullptr);
			const bool referenceOk = ReferenceRead(referenceRead, referenceCmd, withBase ? &base : nullptr);
			ASSERT_EQ(ourOk, referenceOk) << round << " cut " << cut;
			ASSERT_EQ(ourRead.GetNumBitsRead(), referenceRead.GetNumBitsRead()) << round << " cut " << cut;
			ASSERT_EQ(ourRead.GetReadCount(), referenceRead.GetReadCount()) << round << " cut " << cut;
			ASSERT_EQ(ourRead.GetReadBit(), referenceRead.GetReadBit()) << round << " cut " << cut;
			ASSERT_EQ(std::memcmp(&ourCmd, &referenceCmd, sizeof(usercmd_t)), 0) << round << " cut " << cut;
		}
	}
}

TEST_F(UsercmdCodingTest, MessageAlreadyReadPastItsEndIsRefused) {
	uint8_t buffer[64] = {};
	kaBitMsg msg;
	msg.InitRead(buffer, sizeof(buffer));
	// The 64 zero bytes hold more than enough data, so only the overflow flag can cause the
	// refusal.
	msg.SetReadOverflow();
	const usercmd_t base = SampleCmd();
	usercmd_t got;
	EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, nullptr));
	EXPECT_FALSE(kaAsyncNetwork::ReadUserCmdDelta(msg, got, &base));
}

TEST_F(UsercmdCodingTest, GenuineCommandIsNotDuplicated) {
	const usercmd_t previous = SampleCmd();
	usercmd_t current = SampleCmd();
	// A time later than the previous command's marks a genuine command. The frame 1 and time 2
	// passed below must then not be stored, nor the previous buttons copied.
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
	// Expected moves for duplicates 26 to 33. Each step halves a move until its size is 2 or less:
	// 3 becomes 1 and stays there, -4 becomes -2 and stays there, and an upmove of 2 does not
	// shrink at all.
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
		// The first 25 duplicates repeat the input unchanged. From the 26th on the attack bit is
		// gone while the run bit stays.
		if (n <= 25) {
			EXPECT_EQ(current.buttons, 0x3) << n;
			EXPECT_EQ(current.forwardmove, 127) << n;
			EXPECT_EQ(current.rightmove, -128) << n;
		} else {
			EXPECT_EQ(current.buttons, 0x2) << n;
			EXPECT_EQ(current.forwardmove, forwardAfter[n - 26]) << n;
			EXPECT_EQ(current.rightmove, rightAfter[n - 26]) << n;
		}
		// Chains the duplicates, so the count grows and each halving starts from the last halved
		// value.
		previous = current;
	}
}

TEST_F(UsercmdCodingTest, DuplicateCountSaturates) {
	usercmd_t previous = SampleCmd();
	// Adding one to this count would overflow a signed int, so it must stay put. It still counts
	// as a long run, so the attack bit set in the sample is cleared.
	previous.duplicateCount = INT32_MAX;
	usercmd_t current = previous;
	ASSERT_TRUE(kaAsyncNetwork::DuplicateUsercmd(previous, current, 0, previous.gameTime));
	EXPECT_EQ(current.duplicateCount, INT32_MAX);
	EXPECT_EQ(current.buttons & 1, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE

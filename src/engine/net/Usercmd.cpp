/*
 * Repeats, writes and reads user commands for kaAsyncNetwork. When no newer command has come, the
 * previous one is repeated and, after a long run, faded out. On the wire a command goes either
 * whole or as differences from a base; reader and writer must use the same base and the same order
 * and widths of fields.
 */
#include "engine/net/Usercmd.h"

#include <climits>

#include "engine/net/AsyncNetwork.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// Past this many repeats in a row the player is taken to have lost contact.
const int DUPLICATE_DAMPING_COUNT = 25;

// Halves a movement until it lies within -2..2 and then leaves it: 127 gives 63, -127 gives -64, 3
// gives 1 and -3 gives -2.
int8_t DampMove(int8_t move) {
	return move > 2 || move < -2 ? static_cast<int8_t>(move >> 1) : move;
}

} // namespace

bool kaAsyncNetwork::DuplicateUsercmd(const usercmd_t &previous, usercmd_t &current, int frame, int time) {
	// A later game time means a new command did arrive, so it is kept untouched; an equal or older
	// one is replaced.
	if (current.gameTime > previous.gameTime) {
		return false;
	}
	const int previousCount = previous.duplicateCount;
	current = previous;
	current.gameFrame = frame;
	current.gameTime = time;
	// Saturates rather than wrapping back below the damping threshold.
	current.duplicateCount = previousCount < INT_MAX ? previousCount + 1 : INT_MAX;
	// The first 25 repeats are exact and damping begins with the 26th. If each result is passed in
	// as the next previous command, the halvings add up: 127, 63, 31, 15 and so on.
	if (current.duplicateCount > DUPLICATE_DAMPING_COUNT) {
		// Clears the lowest button bit and keeps the other fifteen.
		current.buttons &= static_cast<uint16_t>(~1u);
		current.forwardmove = DampMove(current.forwardmove);
		current.rightmove = DampMove(current.rightmove);
		current.upmove = DampMove(current.upmove);
	}
	return true;
}

// Buttons travel as a signed 16-bit field; the casts keep every bit pattern.
void kaAsyncNetwork::WriteUserCmdDelta(kaBitMsg &msg, const usercmd_t &cmd, const usercmd_t *base) {
	// A set top bit turns negative here, 0x8000 becoming -32768, which fits the signed field; the
	// reader's cast to uint16_t turns it back.
	const int buttons = static_cast<int16_t>(cmd.buttons);
	if (base == nullptr) {
		msg.WriteBits(cmd.gameTime, 32);
		msg.WriteBits(buttons, -16);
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
	msg.WriteDeltaLongCounter(base->gameTime, cmd.gameTime);
	msg.WriteDelta(static_cast<int16_t>(base->buttons), buttons, -16);
	msg.WriteDelta(base->mx, cmd.mx, -16);
	msg.WriteDelta(base->my, cmd.my, -16);
	msg.WriteDelta(base->forwardmove, cmd.forwardmove, -8);
	msg.WriteDelta(base->rightmove, cmd.rightmove, -8);
	msg.WriteDelta(base->upmove, cmd.upmove, -8);
	for (int i = 0; i < 3; i++) {
		msg.WriteDelta(base->angles[i], cmd.angles[i], -16);
	}
}

bool kaAsyncNetwork::ReadUserCmdDelta(const kaBitMsg &msg, usercmd_t &cmd, const usercmd_t *base) {
	// Decoding goes into a local, so cmd keeps its old value on each path that returns false.
	usercmd_t read = {};
	if (base == nullptr) {
		// The full form written above takes 32 + 3*16 + 3*8 + 3*16 = 152 bits. Checking first
		// means a short message is refused before any of it is consumed.
		if (msg.GetRemainingReadBits() < usercmd_t::FULL_DELTA_BITS) {
			return false;
		}
		read.gameTime = msg.ReadBits(32);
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
		// Read on a copy: a command cut short leaves the message where it was.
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
		// The whole command was read, so the message itself now moves past it, ready for whatever
		// follows.
		msg.SetReadPosition(probe);
	}
	if (msg.IsReadOverflowed()) {
		return false;
	}
	cmd = read;
	return true;
}

#include "engine/net/usercmd/Usercmd.h"

#include <climits>
#include <cstring>

#include "engine/net/AsyncNetwork.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// Past this many repeats in a row the player is taken to have lost contact.
const int DUPLICATE_DAMPING_COUNT = 25;

int8_t DampMove(int8_t move) {
	return move > 2 || move < -2 ? static_cast<int8_t>(move >> 1) : move;
}

/*
	Commands travel in every packet, so both directions code a whole command in one go: the fields
	are packed into (or taken from) 64-bit words locally and the message moves once, in place of a
	bounds test and a position update per field. The bits are exactly those the field-by-field form
	writes; anything unusual (no room, an overflowed message, a counter change it cannot encode)
	takes the field-by-field form.
*/

// The most a command takes against a base: a 5-bit length and 31 bits of the time, then six
// 16-bit and three 8-bit fields, each behind its changed bit.
const int MAX_DELTA_BITS = 5 + 31 + 6 * (1 + 16) + 3 * (1 + 8);
// Bytes a cursor may load from the byte holding its first bit: the bits, the offset into that
// byte, and the whole word the last field's load takes.
const int CURSOR_BYTES = (7 + MAX_DELTA_BITS + 7) / 8 + 8;

struct bitCursor_t {
	const uint8_t *bytes;
	uint32_t pos;
	uint32_t Take(int n) {
		uint64_t word;
		std::memcpy(&word, bytes + (pos >> 3), sizeof(word));
		const uint32_t value = static_cast<uint32_t>((word >> (pos & 7)) & ((uint64_t(1) << n) - 1));
		pos += static_cast<uint32_t>(n);
		return value;
	}
	// The low n bits when the changed bit is set: the callers keep only those of the value.
	int Delta(int oldValue, int n) { return Take(1) != 0 ? static_cast<int>(Take(n)) : oldValue; }
};

// Up to 64 bits a call into a word held in a register; full words go to a small array.
struct bitPacker_t {
	uint64_t words[4] = {};
	uint64_t current = 0;
	uint32_t used = 0; // bits of current
	uint32_t full = 0; // words done
	void Put(uint64_t value, uint32_t n) {
		value &= (uint64_t(1) << n) - 1;
		current |= value << used;
		if (used + n >= 64) {
			words[full++] = current;
			current = used != 0 ? value >> (64 - used) : 0;
			used = used + n - 64;
		} else {
			used += n;
		}
	}
	// The changed bit and the value behind it in one piece.
	void Delta(int oldValue, int newValue, uint32_t n) {
		if (oldValue == newValue) {
			Put(0, 1);
		} else {
			Put(1 | ((static_cast<uint64_t>(static_cast<uint32_t>(newValue)) & ((uint64_t(1) << n) - 1)) << 1), n + 1);
		}
	}
	// Into the message after its last bit, as WriteBits would lay them down: the partly written byte
	// keeps its bits, the bytes begun are zeroed above the last bit, those past it keep what they
	// held. The caller made sure the message has the room.
	void WriteTo(kaBitMsg &msg) const {
		const int startBit = msg.GetNumBitsWritten();
		const uint32_t shift = static_cast<uint32_t>(startBit) & 7;
		const uint32_t bits = full * 64 + used;
		uint8_t shifted[8 * 6] = {};
		uint64_t carry = 0;
		for (uint32_t i = 0; i <= full; i++) {
			const uint64_t word = i < full ? words[i] : current;
			const uint64_t out = (word << shift) | carry;
			std::memcpy(shifted + 8 * i, &out, sizeof(out));
			carry = shift != 0 ? word >> (64 - shift) : 0;
		}
		std::memcpy(shifted + 8 * (full + 1), &carry, sizeof(carry));
		uint8_t *to = msg.GetWriteData() + (startBit >> 3);
		if (shift != 0) {
			shifted[0] |= static_cast<uint8_t>(to[0] & ((1u << shift) - 1));
		}
		const int touched = static_cast<int>((shift + bits + 7) >> 3);
		std::memcpy(to, shifted, static_cast<size_t>(touched));
		msg.SetSize((startBit >> 3) + touched);
		msg.SetWriteBit(static_cast<int>((shift + bits) & 7));
	}
};

// The delta form against a base, packed; false when the counter's top bit changed, which the
// field-by-field form warns about.
bool PackDelta(const usercmd_t &cmd, const usercmd_t &base, bitPacker_t &out) {
	const uint32_t d = static_cast<uint32_t>(base.gameTime ^ cmd.gameTime);
	if ((d >> 31) != 0) {
		return false;
	}
	if (d == 0) {
		out.Put(0, 5);
	} else {
		const uint32_t length = static_cast<uint32_t>(32 - __builtin_clz(d));
		const uint64_t low = static_cast<uint32_t>(cmd.gameTime) & ((uint64_t(1) << length) - 1);
		out.Put(length | (low << 5), 5 + length);
	}
	out.Delta(static_cast<int16_t>(base.buttons), static_cast<int16_t>(cmd.buttons), 16);
	out.Delta(base.mx, cmd.mx, 16);
	out.Delta(base.my, cmd.my, 16);
	out.Delta(base.forwardmove, cmd.forwardmove, 8);
	out.Delta(base.rightmove, cmd.rightmove, 8);
	out.Delta(base.upmove, cmd.upmove, 8);
	for (int i = 0; i < 3; i++) {
		out.Delta(base.angles[i], cmd.angles[i], 16);
	}
	return true;
}

} // namespace

bool kaAsyncNetwork::DuplicateUsercmd(const usercmd_t &previous, usercmd_t &current, int frame, int time) {
	if (current.gameTime > previous.gameTime) {
		return false;
	}
	const int previousCount = previous.duplicateCount;
	current = previous;
	current.gameFrame = frame;
	current.gameTime = time;
	// Saturates rather than wrapping back below the damping threshold.
	current.duplicateCount = previousCount < INT_MAX ? previousCount + 1 : INT_MAX;
	if (current.duplicateCount > DUPLICATE_DAMPING_COUNT) {
		current.buttons &= static_cast<uint16_t>(~1u);
		current.forwardmove = DampMove(current.forwardmove);
		current.rightmove = DampMove(current.rightmove);
		current.upmove = DampMove(current.upmove);
	}
	return true;
}

// Buttons travel as a signed 16-bit field; the casts keep every bit pattern.
void kaAsyncNetwork::WriteUserCmdDelta(kaBitMsg &msg, const usercmd_t &cmd, const usercmd_t *base) {
	const int buttons = static_cast<int16_t>(cmd.buttons);
	if (msg.GetWriteData() != nullptr && !msg.IsOverflowed() &&
	    msg.GetRemainingWriteBits() >= (base == nullptr ? usercmd_t::FULL_DELTA_BITS : MAX_DELTA_BITS)) {
		bitPacker_t packed;
		if (base == nullptr) {
			packed.Put(static_cast<uint32_t>(cmd.gameTime), 32);
			packed.Put(cmd.buttons, 16);
			packed.Put(static_cast<uint32_t>(cmd.mx), 16);
			packed.Put(static_cast<uint32_t>(cmd.my), 16);
			packed.Put(static_cast<uint32_t>(cmd.forwardmove), 8);
			packed.Put(static_cast<uint32_t>(cmd.rightmove), 8);
			packed.Put(static_cast<uint32_t>(cmd.upmove), 8);
			for (const int16_t angle : cmd.angles) {
				packed.Put(static_cast<uint32_t>(angle), 16);
			}
			packed.WriteTo(msg);
			return;
		}
		if (PackDelta(cmd, *base, packed)) {
			packed.WriteTo(msg);
			return;
		}
	}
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
	usercmd_t read = {};
	if (msg.GetReadData() != nullptr && !msg.IsReadOverflowed()) {
		// The bytes from the one holding the next bit, padded with zeros when the message ends
		// first: a field read past the end then shows as more bits taken than there were.
		const int start = msg.GetNumBitsRead();
		const int available = msg.GetSize() * 8 - start;
		const uint8_t *from = msg.GetReadData() + (start >> 3);
		const int bytesLeft = msg.GetSize() - (start >> 3);
		uint8_t padded[CURSOR_BYTES];
		if (bytesLeft < CURSOR_BYTES) {
			std::memset(padded, 0, sizeof(padded));
			std::memcpy(padded, from, static_cast<size_t>(bytesLeft));
			from = padded;
		}
		bitCursor_t in{from, static_cast<uint32_t>(start & 7)};
		if (base == nullptr) {
			if (available < usercmd_t::FULL_DELTA_BITS) {
				return false;
			}
			read.gameTime = static_cast<int32_t>(in.Take(32));
			read.buttons = static_cast<uint16_t>(in.Take(16));
			read.mx = static_cast<int16_t>(in.Take(16));
			read.my = static_cast<int16_t>(in.Take(16));
			read.forwardmove = static_cast<int8_t>(in.Take(8));
			read.rightmove = static_cast<int8_t>(in.Take(8));
			read.upmove = static_cast<int8_t>(in.Take(8));
			for (int16_t &angle : read.angles) {
				angle = static_cast<int16_t>(in.Take(16));
			}
		} else {
			const int length = static_cast<int>(in.Take(5));
			read.gameTime = base->gameTime;
			if (length >= 1 && length <= 31) {
				const uint32_t mask = (1u << length) - 1;
				read.gameTime = static_cast<int32_t>((static_cast<uint32_t>(base->gameTime) & ~mask) | in.Take(length));
			}
			read.buttons = static_cast<uint16_t>(in.Delta(base->buttons, 16));
			read.mx = static_cast<int16_t>(in.Delta(base->mx, 16));
			read.my = static_cast<int16_t>(in.Delta(base->my, 16));
			read.forwardmove = static_cast<int8_t>(in.Delta(base->forwardmove, 8));
			read.rightmove = static_cast<int8_t>(in.Delta(base->rightmove, 8));
			read.upmove = static_cast<int8_t>(in.Delta(base->upmove, 8));
			for (int i = 0; i < 3; i++) {
				read.angles[i] = static_cast<int16_t>(in.Delta(base->angles[i], 16));
			}
		}
		const int taken = static_cast<int>(in.pos) - (start & 7);
		// Cut short: the message stays where it was, as the field-by-field reading leaves it.
		if (taken > available) {
			return false;
		}
		msg.SetNumBitsRead(start + taken);
		cmd = read;
		return true;
	}
	if (base == nullptr) {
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
		msg.SetReadPosition(probe);
	}
	if (msg.IsReadOverflowed()) {
		return false;
	}
	cmd = read;
	return true;
}

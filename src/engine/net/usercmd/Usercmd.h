#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/Lib.h"

class kaBitMsg;

// One tic of player input. The engine and the game module both compile this record and command
// demos store it as it stands in memory, so its 36-byte little-endian layout is fixed.
struct usercmd_t {
	int32_t gameFrame;
	int32_t gameTime;
	int32_t duplicateCount; // times repeated in place of a missing command
	uint16_t buttons;
	int8_t forwardmove;
	int8_t rightmove;
	int8_t upmove;
	uint8_t padding;
	int16_t angles[3]; // pitch, yaw, roll: degrees x 65536 / 360
	int16_t mx;        // running mouse totals, kept to 16 bits
	int16_t my;
	uint8_t impulse;
	uint8_t flags; // bit 0 toggles with every impulse
	uint16_t padding2;
	int32_t sequence;

	// Between host order and the stored little-endian order of the angles and the sequence.
	void ByteSwap() {
		for (int16_t &angle : angles) {
			angle = LittleShort(angle);
		}
		sequence = LittleLong(sequence);
	}

	// The stamps, duplicate count, sequence and padding are not part of what was pressed.
	bool operator==(const usercmd_t &other) const {
		return buttons == other.buttons && forwardmove == other.forwardmove && rightmove == other.rightmove &&
		       upmove == other.upmove && angles[0] == other.angles[0] && angles[1] == other.angles[1] &&
		       angles[2] == other.angles[2] && mx == other.mx && my == other.my && impulse == other.impulse &&
		       flags == other.flags;
	}
	bool operator!=(const usercmd_t &other) const { return !(*this == other); }

	// Bits a command takes on the wire without a base.
	static const int FULL_DELTA_BITS = 152;
};

// Bits of usercmd_t::buttons.
enum usercmdButton_t {
	BUTTON_ATTACK = 0x1,
	BUTTON_RUN = 0x2,
	BUTTON_ZOOM = 0x4,
	BUTTON_SCORES = 0x8,
	BUTTON_MLOOK = 0x10,
	BUTTON_5 = 0x20, // _ingameStats
	BUTTON_6 = 0x40, // _voiceChat
	BUTTON_7 = 0x80, // _tourney
	BUTTON_STRAFE = 0x100,
	BUTTON_WEAPON_WHEEL = 0x200,
	BUTTON_VR = 0x400,
	BUTTON_QUICK_CHAT = 0x800,
	BUTTON_VR_MOVE = 0x1000, // movement and angles came from VR controllers
	BUTTON_HOOK = 0x2000
};

static_assert(sizeof(usercmd_t) == 36, "usercmd_t is stored and shared with the game module as 36 bytes");
static_assert(offsetof(usercmd_t, buttons) == 12 && offsetof(usercmd_t, forwardmove) == 14 &&
                  offsetof(usercmd_t, angles) == 18 && offsetof(usercmd_t, mx) == 24 &&
                  offsetof(usercmd_t, impulse) == 28 && offsetof(usercmd_t, sequence) == 32,
              "usercmd_t's stored layout");

#include "engine/decls/DeclTable.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/MathNames.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

kaDeclTable::kaDeclTable()
    : clamp(false), snap(false), lowestValue(kaMath::INFINITY), highestValue(-kaMath::INFINITY), values(16) {}

kaDeclTable::~kaDeclTable() {
	values.Clear();
}

const char *kaDeclTable::DefaultDefinition() const {
	return "{ { 0 } }";
}

bool kaDeclTable::Parse(const char *text, const int textLength) {
	return Parse(text, textLength, false);
}

bool kaDeclTable::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	kaLexer src;
	kaToken token;

	DeclStartBody(src, *this, text, textLength);

	clamp = false;
	snap = false;
	lowestValue = kaMath::INFINITY;
	highestValue = -kaMath::INFINITY;
	values.Clear();

	// Gathered apart and moved over once: growing the list by its step for every value would
	// copy a long table over and over.
	std::vector<float> read;
	while (src.ReadToken(&token)) {
		if (token == "}") {
			break;
		}
		if (token.Icmp("snap") == 0) {
			snap = true;
		} else if (token.Icmp("clamp") == 0) {
			clamp = true;
		} else if (token == "{") {
			while (true) {
				bool errorFlag = false;
				const bool erredBefore = src.HadError();
				const float v = src.ParseFloat(&errorFlag);
				// A minus without a number behind it is reported as a lexer error, not through the flag.
				if (errorFlag || (!erredBefore && src.HadError())) {
					MakeDefault();
					return false;
				}
				read.push_back(v);
				if (v < lowestValue) {
					lowestValue = v;
				}
				if (v > highestValue) {
					highestValue = v;
				}
				if (!src.ReadToken(&token)) {
					token.Empty();
				}
				if (token == "}") {
					break;
				}
				if (token != ",") {
					src.Warning("expected comma or brace");
					MakeDefault();
					return false;
				}
			}
		} else {
			src.Warning("unknown token '%s'", token.c_str());
			MakeDefault();
			return false;
		}
	}

	if (read.empty()) {
		src.Warning("table '%s' has no values", GetName());
		MakeDefault();
		return false;
	}

	// A copy of the first value at the end lets interpolation past the last value skip the wrap.
	const int count = static_cast<int>(read.size());
	values.AssureSize(count + 1);
	for (int i = 0; i < count; i++) {
		values[i] = read[static_cast<size_t>(i)];
	}
	values[count] = values[0];
	return true;
}

void kaDeclTable::FreeData() {
	clamp = false;
	snap = false;
	lowestValue = kaMath::INFINITY;
	highestValue = -kaMath::INFINITY;
	values.Clear();
}

size_t kaDeclTable::Size() const {
	return sizeof(*this) + values.Allocated();
}

bool kaDeclTable::RebuildTextSource() {
	return false;
}

bool kaDeclTable::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_TABLE, text, textLength);
}

float kaDeclTable::TableLookup(float index) const {
	const int domain = values.Num() - 1;
	if (domain <= 1) {
		return 1.0f;
	}

	// A NaN index reads as 0; the casts below are only reached with values an int can hold.
	if (std::isnan(index)) {
		index = 0.0f;
	}

	int iIndex;
	float frac;
	if (clamp) {
		const float scaled = index * static_cast<float>(domain - 1);
		if (scaled >= static_cast<float>(domain - 1)) {
			return values[domain - 1];
		}
		if (scaled <= 0.0f) {
			return values[0];
		}
		iIndex = static_cast<int>(scaled);
		frac = scaled - static_cast<float>(iIndex);
	} else {
		const float fDomain = static_cast<float>(domain);
		float scaled = index * fDomain;
		if (scaled >= 0.0f && scaled < fDomain) {
			// Indexes in 0..1: truncation is the floor and the position needs no wrap.
			iIndex = static_cast<int>(scaled);
			frac = scaled - static_cast<float>(iIndex);
		} else {
			if (scaled < 0.0f) {
				scaled += fDomain * std::ceil(-scaled / fDomain);
			}
			const float whole = std::floor(scaled);
			// Beyond the int range (or NaN, when an infinite index met its own wrap) the lookup
			// lands on the first value.
			if (!(whole >= -2147483648.0f && whole < 2147483648.0f)) {
				iIndex = 0;
				frac = 0.0f;
			} else {
				iIndex = static_cast<int>(whole);
				frac = scaled - static_cast<float>(iIndex);
				iIndex %= domain;
				if (iIndex < 0 || frac < 0.0f) {
					iIndex = 0;
					frac = 0.0f;
				}
			}
		}
	}

	if (snap) {
		return values[iIndex];
	}
	return values[iIndex] * (1.0f - frac) + values[iIndex + 1] * frac;
}

// The Python probes of the connectionless packets against the engine's own bit writer, dictionary
// coding and connect roster: what the probes build is byte for byte what the engine writes, and the
// probes' reading of any packet (whole, cut, lengthened or crafted) is what the engine's reader
// makes of it.

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/ConnectRoster.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Bytes = std::vector<uint8_t>;
using Roster = kaConnectRoster::roster_t;

// Checks a Python script against the engine's packet code. A Message lists typed fields;
// EngineWrite encodes it with the engine, and RecipeJson describes it for the script to build.
// EngineReader turns packet bytes into one line of text in the script's own format, so two
// readings compare as strings. The fixture queues cases with Parse and Build, and Run sends them
// in one go and returns the answers by index. Expectations that read a line or a built file
// therefore come after Run.
const uint32_t PROTOCOL = 0x0002002A;
const uint32_t EXTENSION_TAG = 0x564C5143;

// Two lower-case digits per byte. Text goes into descriptions in this form, so spaces, equals
// signs and control bytes inside a value cannot be mistaken for the separators.
std::string Hex(const Bytes &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (uint8_t b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

std::string Hex(const std::string &s) {
	return Hex(Bytes(s.begin(), s.end()));
}

// A JSON string whose code points are the bytes, as the probe reads its recipes.
std::string Json(const std::string &s) {
	std::string out = "\"";
	// The loop variable must be unsigned: a signed 0xFF would widen to a negative number and print
	// as ffffffff in place of 00ff.
	for (unsigned char c : s) {
		if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
			out += static_cast<char>(c);
		} else {
			char escape[8];
			std::snprintf(escape, sizeof(escape), "\\u%04x", c);
			out += escape;
		}
	}
	return out + "\"";
}

// A literal with its embedded zeros.
template <size_t N> std::string Lit(const char (&s)[N]) {
	// N counts the zero that the compiler adds, so N - 1 drops that one and keeps those written
	// inside the literal. Building the string from a plain pointer would stop at the first zero.
	return std::string(s, N - 1);
}

// An empty list gives an empty string, which is how empty lists appear in the descriptions.
std::string Join(const std::vector<std::string> &parts, const char *separator) {
	std::string out;
	for (size_t i = 0; i < parts.size(); i++) {
		out += (i ? separator : "") + parts[i];
	}
	return out;
}

/*
==============================================================
	A message as a list of typed fields: written through the engine, given to the probe as its
	build recipe, and described the way the probe describes what it reads.
==============================================================
*/

struct Player {
	int slot;
	int ping;
	uint32_t rate;
	std::string name;
};

// A tagged record: kind decides which of the value members counts, and the others stay at their
// defaults. The name is the key in the recipe and is not written to the packet.
struct Field {
	enum Kind { U8, I16, U32, STR, DATA, CHECKSUMS, DICT, PLAYERS, ROSTER, FLAG } kind = U8;
	std::string name;
	// 64 bits hold both a negative 16-bit value and the full unsigned 32-bit range, so each prints
	// in the recipe as the number meant: -2 stays -2, and 0xDEADBEEF becomes 3735928559.
	int64_t number = 0;
	std::string text; // STR and DATA
	int readSize = 0;  // STR: the reader's buffer, 0 for none
	std::vector<uint32_t> checksums;
	std::vector<std::pair<std::string, std::string>> dict;
	std::vector<Player> players;
	Roster roster{};
};

Field Make(Field::Kind kind, const char *name, int64_t number = 0) {
	Field f;
	f.kind = kind;
	f.name = name;
	f.number = number;
	return f;
}

Field U8(const char *name, int v) { return Make(Field::U8, name, v); }
Field I16(const char *name, int v) { return Make(Field::I16, name, v); }
// Taking the value as unsigned keeps 0xFFFFFFFF positive when it widens to 64 bits.
Field U32(const char *name, uint32_t v) { return Make(Field::U32, name, v); }
Field Str(const char *name, const std::string &s, int readSize = 0) {
	Field f = Make(Field::STR, name);
	f.text = s;
	f.readSize = readSize;
	return f;
}
Field Data(const char *name, const std::string &s) {
	Field f = Make(Field::DATA, name);
	f.text = s;
	return f;
}
// The list must not contain 0, because on the wire a zero ends it.
Field Checksums(const char *name, std::vector<uint32_t> v) {
	Field f = Make(Field::CHECKSUMS, name);
	f.checksums = std::move(v);
	return f;
}
// Pairs are kept in a vector so that the engine's dictionary and the recipe receive them in the
// same order.
Field Dict(const char *name, std::vector<std::pair<std::string, std::string>> pairs) {
	Field f = Make(Field::DICT, name);
	f.dict = std::move(pairs);
	return f;
}
Field Players(std::vector<Player> players) {
	Field f = Make(Field::PLAYERS, "players");
	f.players = std::move(players);
	return f;
}
Field RosterField(const Roster &roster) {
	Field f = Make(Field::ROSTER, "roster");
	f.roster = roster;
	return f;
}
// A recipe switch that writes nothing of its own (the older "challenge" layout's extra byte).
Field Flag(const char *name) { return Make(Field::FLAG, name, 1); }

struct Message {
	std::string label;
	std::string command;
	std::vector<Field> fields;
};

// The static buffer is overwritten by the next call, so the result is returned as a copy. The
// fields are written in list order without names, which makes their order in the Message the
// layout of the packet.
Bytes EngineWrite(const Message &m) {
	static uint8_t buffer[16384];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// Gives the two 0xFF bytes that mark a connectionless packet; the reader checks them as a
	// short of -1.
	msg.WriteShort(-1);
	msg.WriteString(m.command.c_str());
	for (const Field &f : m.fields) {
		switch (f.kind) {
		case Field::U8: msg.WriteByte(static_cast<int>(f.number)); break;
		case Field::I16: msg.WriteShort(static_cast<int>(f.number)); break;
		// Narrowing to 32 unsigned bits first keeps the bit pattern of values above 0x7FFFFFFF
		// when they are passed as an int.
		case Field::U32: msg.WriteLong(static_cast<int>(static_cast<uint32_t>(f.number))); break;
		case Field::STR: msg.WriteString(f.text.c_str()); break;
		case Field::DATA: msg.WriteData(f.text.data(), static_cast<int>(f.text.size())); break;
		// One zero byte here, true in the recipe. After a 4-byte client_id it makes the body 5
		// bytes long, which is how the reader tells the older layout.
		case Field::FLAG: msg.WriteByte(0); break;
		case Field::CHECKSUMS:
			for (uint32_t c : f.checksums) {
				msg.WriteLong(static_cast<int>(c));
			}
			// The end mark is written for an empty list too, which then takes just four zero
			// bytes.
			msg.WriteLong(0);
			break;
		case Field::DICT: {
			kaDict dict;
			for (const auto &kv : f.dict) {
				dict.Set(kv.first.c_str(), kv.second.c_str());
			}
			// With no base dictionary to differ from, each pair is written. An empty dictionary
			// takes two zero bytes: one ends the pairs, the other ends the list of removed keys.
			msg.WriteDeltaDict(dict, nullptr);
			break;
		}
		case Field::PLAYERS:
			for (const Player &p : f.players) {
				msg.WriteByte(p.slot);
				msg.WriteShort(p.ping);
				msg.WriteLong(static_cast<int>(p.rate));
				msg.WriteString(p.name.c_str());
			}
			// Slots run from 0 to 31, so 32 can stand for the end of the list.
			msg.WriteByte(32);
			break;
		case Field::ROSTER: {
			// WriteToMessage may drop entries from the roster it is given, and the field is const
			// and used again for the recipe.
			Roster copy = f.roster;
			EXPECT_GT(kaConnectRoster::WriteToMessage(msg, copy, kaConnectRoster::NO_LIMIT), 0) << m.label;
			break;
		}
		}
	}
	return Bytes(buffer, buffer + msg.GetSize());
}

// Each entry becomes an array of client number, flags, team and name. The name is read up to its
// first zero, so the padding after it stays out of the recipe.
std::string RosterEntriesJson(const Roster &r) {
	std::vector<std::string> entries;
	for (int i = 0; i < r.numEntries; i++) {
		const auto &e = r.entries[i];
		entries.push_back("[" + std::to_string(e.clientNum) + "," + std::to_string(e.flags) + "," +
		                  std::to_string(e.team) + "," + Json(e.name) + "]");
	}
	return "{\"connecting\":" + std::to_string(r.connectingCount) + ",\"entries\":[" + Join(entries, ",") + "]}";
}

// One JSON object with the command first and then a key for each field, in the same order in which
// EngineWrite encodes them. A message without fields gives just the command.
std::string RecipeJson(const Message &m) {
	std::vector<std::string> parts = {"\"command\":" + Json(m.command)};
	for (const Field &f : m.fields) {
		std::string v;
		switch (f.kind) {
		case Field::U8:
		case Field::I16:
		case Field::U32: v = std::to_string(f.number); break;
		case Field::FLAG: v = "true"; break;
		case Field::STR:
		case Field::DATA: v = Json(f.text); break;
		case Field::CHECKSUMS: {
			std::vector<std::string> c;
			for (uint32_t x : f.checksums) {
				c.push_back(std::to_string(x));
			}
			v = "[" + Join(c, ",") + "]";
			break;
		}
		case Field::DICT: {
			std::vector<std::string> pairs;
			for (const auto &kv : f.dict) {
				pairs.push_back("[" + Json(kv.first) + "," + Json(kv.second) + "]");
			}
			v = "[" + Join(pairs, ",") + "]";
			break;
		}
		case Field::PLAYERS: {
			std::vector<std::string> players;
			for (const Player &p : f.players) {
				players.push_back("[" + std::to_string(p.slot) + "," + std::to_string(p.ping) + "," +
				                  std::to_string(p.rate) + "," + Json(p.name) + "]");
			}
			v = "[" + Join(players, ",") + "]";
			break;
		}
		case Field::ROSTER: v = RosterEntriesJson(f.roster); break;
		}
		parts.push_back(Json(f.name) + ":" + v);
	}
	return "{" + Join(parts, ",") + "}";
}

/*
==============================================================
	The engine's reading of a packet, described as the probe describes its own
==============================================================
*/

std::string ReadText(const kaBitMsg &msg, int size) {
	std::vector<char> buffer(static_cast<size_t>(size));
	msg.ReadString(buffer.data(), size);
	return buffer.data();
}

// Receivers that name no buffer keep the whole string.
std::string ReadText(const kaBitMsg &msg) {
	return ReadText(msg, 16384);
}

// The length is not checked here. Callers compare it with the remaining bytes first or pass the
// remaining count itself.
std::string HexData(const kaBitMsg &msg, int length) {
	Bytes b(static_cast<size_t>(length));
	msg.ReadData(b.data(), length);
	return Hex(b);
}

// Entries are joined with semicolons and their parts with slashes: client 5 with flags 0, team 1
// and the name "x" becomes 5/0/1/78.
std::string RosterEntries(const Roster &r) {
	std::vector<std::string> entries;
	for (int i = 0; i < r.numEntries; i++) {
		const auto &e = r.entries[i];
		entries.push_back(std::to_string(e.clientNum) + "/" + std::to_string(e.flags) + "/" + std::to_string(e.team) +
		                  "/" + Hex(std::string(e.name)));
	}
	return Join(entries, ";");
}

// Thrown by Need from any depth of the reading and caught in Describe, so the readers need no
// error results of their own.
struct Malformed {
	std::string why;
};

class EngineReader {
public:
	EngineReader(const Bytes &packet, FakeCommon &common) : common(common) {
		msg.InitRead(packet.data(), static_cast<int>(packet.size()));
	}

	// The description, or "error" when the packet does not have its command's layout.
	std::string Describe() {
		try {
			return Read();
		} catch (const Malformed &) {
			// The parts collected before the failure are dropped, so a cut packet gives this one
			// word however far the reading got.
			return "error";
		}
	}

private:
	kaBitMsg msg;
	FakeCommon &common;
	std::vector<std::string> out;

	void Need(bool ok, const char *why) {
		if (!ok) {
			throw Malformed{why};
		}
	}
	// Reading past the end raises a flag and does not stop the reading, so the check comes after
	// the reads that it judges. It is needed wherever the next step depends on a value just read.
	void NotCut() { Need(!msg.IsReadOverflowed(), "cut"); }
	void Put(const std::string &key, const std::string &value) { out.push_back(key + "=" + value); }
	void U8(const char *k) { Put(k, std::to_string(msg.ReadByte())); }
	void I16(const char *k) { Put(k, std::to_string(msg.ReadShort())); }
	// The cast prints values from 0x80000000 up as positive numbers: 0x80000001 becomes
	// 2147483649.
	void U32(const char *k) { Put(k, std::to_string(static_cast<uint32_t>(msg.ReadLong()))); }
	void Str(const char *k, int size = 16384) { Put(k, Hex(ReadText(msg, size))); }
	void Data(const char *k, int length) { Put(k, HexData(msg, length)); }
	int Remaining() const { return msg.GetRemainingData(); }

	// Reads up to the zero that ends the list. The cut check comes before the value is used, or a
	// number from beyond the end could pass for a checksum or for the end mark. A negative limit
	// means no limit; with 127, the 128th checksum is refused, while a zero in that place ends the
	// list normally.
	std::vector<uint32_t> Checksums(int limit = -1) {
		std::vector<uint32_t> values;
		while (true) {
			const uint32_t v = static_cast<uint32_t>(msg.ReadLong());
			NotCut();
			if (v == 0) {
				return values;
			}
			Need(limit < 0 || static_cast<int>(values.size()) < limit, "too many checksums");
			values.push_back(v);
		}
	}
	void PutChecksums(const char *k, const std::vector<uint32_t> &values) {
		std::vector<std::string> parts;
		for (uint32_t v : values) {
			parts.push_back(std::to_string(v));
		}
		Put(k, Join(parts, ","));
	}
	// Lists the pairs in the dictionary's own index order, as hex key:value. The cut check comes
	// first, so a half-read dictionary is not described.
	void Dict(const char *k) {
		kaDict dict;
		msg.ReadDeltaDict(dict, nullptr);
		NotCut();
		std::vector<std::string> pairs;
		for (int i = 0; i < dict.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = dict.GetKeyVal(i);
			pairs.push_back(Hex(std::string(kv->Key().c_str())) + ":" + Hex(std::string(kv->Value().c_str())));
		}
		Put(k, Join(pairs, ","));
	}

	std::string Read() {
		// The size is tested first, so an empty or one-byte datagram fails here without reading
		// past its end.
		Need(Remaining() >= 2 && msg.ReadShort() == -1, "head");
		const std::string name = ReadText(msg, 2048);
		NotCut();
		static const char *const commands[] = {"getInfo", "challenge", "connect", "pureClient", "downloadRequest",
		    "rcon", "rcon2Challenge", "rcon2", "infoResponse", "challengeResponse", "connectResponse", "pureServer",
		    "print", "disconnect", "downloadInfo", "rcon2ChallengeResponse", "rcon2Complete", "heartbeat"};
		std::string command;
		for (const char *c : commands) {
			// Names match in any case, and the description uses the spelling of the table: GETINFO
			// is reported as getInfo.
			if (kaStr::Icmp(c, name.c_str()) == 0) {
				command = c;
			}
		}
		Need(!command.empty(), "unknown command");
		out.push_back(command);
		ReadFields(command);
		// Covers the fields that ReadFields reads without a check of their own. It must come
		// before the trailing bytes are described.
		NotCut();
		// Bytes after the last field are not an error in themselves. Commands that demand an exact
		// length refuse them in ReadFields; for the others they are shown here.
		if (Remaining() > 0) {
			Data("trailing", Remaining());
		}
		return Join(out, " ");
	}

	// One branch per command, reading the fields in the order in which they lie in the packet.
	// Commands with a fixed size test it before the first read, so their reads cannot run out. A
	// heartbeat has no branch because it carries no fields, and whatever follows its name is shown
	// as trailing.
	void ReadFields(const std::string &c) {
		if (c == "getInfo") {
			Need(Remaining() == 4, "length");
			U32("challenge");
		} else if (c == "challenge") {
			Need(Remaining() == 4 || Remaining() == 5, "length");
			// Only the length tells the two layouts apart, so it must be tested before anything is
			// read. The older one is shown as its five raw bytes.
			if (Remaining() == 5) {
				Data("older_layout", 5);
			} else {
				U32("client_id");
			}
		} else if (c == "connect") {
			// The numbers ahead of the guid take 4 + 2 + 4 + 4 + 2 + 4 = 20 bytes. A packet of
			// exactly 20 passes this test and then fails as cut, because the guid is missing its
			// end.
			Need(Remaining() >= 20, "length");
			U32("protocol");
			I16("os");
			U32("checksum");
			U32("challenge");
			I16("client_id");
			U32("rate");
			Str("guid", 12);
			NotCut();
			Str("password", 17);
			NotCut();
			// The extension is 2 + 4 + 4 = 10 bytes. Fewer are left unread and appear as trailing.
			if (Remaining() >= 10) {
				I16("reserved");
				const uint32_t tag = static_cast<uint32_t>(msg.ReadLong());
				Put("tag", std::to_string(tag));
				// Under another tag the last four bytes have no known meaning, so they are left
				// unread and end up as trailing too.
				if (tag == EXTENSION_TAG) {
					U32("flags");
				}
			}
		} else if (c == "pureClient") {
			U32("challenge");
			I16("client_id");
			PutChecksums("paks", Checksums());
			U32("game_pak");
		} else if (c == "downloadRequest") {
			U32("challenge");
			I16("client_id");
			U32("request_id");
			U32("game_pak");
			PutChecksums("paks", Checksums(127));
		} else if (c == "rcon") {
			Str("password", 1024);
			Str("text", 1024);
			NotCut();
			// Nothing may follow the command text here, so a single extra byte makes the packet an
			// error and not a trailing part.
			Need(Remaining() == 0, "rcon length");
		} else if (c == "rcon2Challenge") {
			Need(Remaining() == 49, "length");
			U8("version");
			Data("client_nonce", 16);
			Data("hash", 32);
		} else if (c == "rcon2") {
			// The version and two nonces take 33 bytes and the proof 32, together 65. At least one
			// more is needed for the zero that ends the text.
			Need(Remaining() > 65, "length");
			U8("version");
			Data("client_nonce", 16);
			Data("server_nonce", 16);
			Str("text", 1024);
			NotCut();
			// The text has no length of its own, so its end is proved by what follows: exactly the
			// 32 bytes of the proof.
			Need(Remaining() == 32, "proof length");
			Data("proof", 32);
		} else if (c == "infoResponse") {
			U32("challenge");
			U32("protocol");
			Dict("info");
			std::vector<std::string> players;
			while (true) {
				const int slot = msg.ReadByte();
				NotCut();
				if (slot == 32) {
					break;
				}
				// 32 has already ended the loop, so this refuses 33 and above. A cut inside the
				// ping, rate or name of a player is caught when the next slot is read.
				Need(slot < 32, "slot");
				const int ping = msg.ReadShort();
				const uint32_t rate = static_cast<uint32_t>(msg.ReadLong());
				const std::string name = ReadText(msg);
				players.push_back(std::to_string(slot) + "/" + std::to_string(ping) + "/" + std::to_string(rate) + "/" +
				                  Hex(name));
			}
			Put("players", Join(players, ";"));
			U32("os_mask");
		} else if (c == "challengeResponse") {
			U32("challenge");
			I16("server_id");
			Str("game_base");
			Str("game");
		} else if (c == "connectResponse") {
			U32("slot");
			U32("game_init_id");
			U32("game_frame");
			U32("game_time");
			Dict("info");
			// Remembers where the roster begins, so that a refused one can be shown in full as
			// trailing bytes.
			const int mark = msg.GetReadCount();
			Roster roster;
			// Emptied so that the last print afterwards comes from this call and not from an
			// earlier packet.
			common.prints.clear();
			if (kaConnectRoster::ReadFromMessage(msg, roster)) {
				Put("roster", "ok");
				Put("connecting", std::to_string(roster.connectingCount));
				Put("entries", RosterEntries(roster));
			} else {
				const std::string said = common.prints.empty() ? "" : common.prints.back();
				// ReadFromMessage returns just true or false, so the reason is taken from the
				// wording of its message. A change to that wording would turn these results into
				// "?".
				Put("roster", said.find("none") != std::string::npos           ? "none"
				              : said.find("does not fit") != std::string::npos ? "unfit"
				              : said.find("malformed") != std::string::npos    ? "malformed"
				                                                               : "?");
				// Goes back over whatever part of the frame was read. Without this the trailing
				// bytes would depend on how far the roster reader got.
				msg.SetReadCount(mark);
			}
		} else if (c == "pureServer") {
			PutChecksums("paks", Checksums());
			U32("game_pak");
		} else if (c == "print") {
			const uint32_t code = static_cast<uint32_t>(msg.ReadLong());
			Put("code", std::to_string(code));
			// Code 3 carries one more number ahead of its text; with other codes the text follows
			// at once.
			if (code == 3) {
				U32("refusal");
			}
			Str("text");
		} else if (c == "disconnect") {
			Need(Remaining() == 0 || Remaining() == 4, "length");
			if (Remaining() == 4) {
				U32("challenge");
			}
		} else if (c == "downloadInfo") {
			U32("request_id");
			U8("kind");
			// Remaining is used as a length next, so the reads before it must have stayed inside
			// the packet. The data then takes the whole rest, and nothing is left to be trailing.
			NotCut();
			Data("data", Remaining());
		} else if (c == "rcon2ChallengeResponse") {
			// 1 + 16 + 16 + 16 + 4 + 16 + 32 = 101 bytes, the sum of the fields below.
			Need(Remaining() == 101, "length");
			U8("version");
			Data("client_nonce", 16);
			Data("server_nonce", 16);
			Data("salt", 16);
			U32("iterations");
			Data("server_nonce2", 16);
			Data("hash", 32);
		} else if (c == "rcon2Complete") {
			Need(Remaining() == 33, "length");
			U8("version");
			Data("client_nonce", 16);
			Data("server_nonce", 16);
		}
	}
};

/*
==============================================================
	The probe as a program
==============================================================
*/

class ConnectionlessProbeTest : public LibTest {
protected:
	void SetUp() override { Common().developer = true; }

	ScopedTempDir tmp{"probes"};
	std::vector<std::string> cases;
	// Counts through the whole test and is not reset by Run, so a file name is not used twice.
	int files = 0;

	std::string NewFile(const Bytes &bytes) {
		const std::string name = "p" + std::to_string(files++) + ".bin";
		tmp.Write(name, std::string(bytes.begin(), bytes.end()));
		return name;
	}
	// Queues a parse of the first length bytes of a file (-1: all); returns the answer's line number.
	size_t Parse(const std::string &file, int length = -1) {
		cases.push_back("{\"op\":\"parse\",\"file\":\"" + file + "\"" +
		                (length >= 0 ? ",\"length\":" + std::to_string(length) : std::string()) + "}");
		return cases.size() - 1;
	}
	// Only reserves a name and queues the job. The script creates the file, so ReadBack has to
	// wait until Run has returned.
	size_t Build(const Message &m, std::string &file) {
		file = "p" + std::to_string(files++) + ".bin";
		cases.push_back("{\"op\":\"build\",\"file\":\"" + file + "\",\"recipe\":" + RecipeJson(m) + "}");
		return cases.size() - 1;
	}
	// Hands the queued cases to one Python process and splits its output into one answer per case.
	// The indexes from Parse and Build point into this result. The queue is emptied at the end, so
	// a later Run starts again from index 0.
	std::vector<std::string> Run() {
		const std::string path = tmp.Write("cases.json", "[" + Join(cases, ",") + "]");
		const CommandResult r =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net/connectionless.py", {path});
		EXPECT_EQ(r.status, 0);
		std::vector<std::string> lines;
		size_t start = 0;
		// Takes text up to each newline, so a last piece without one is dropped and shows up in
		// the count check.
		for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
			lines.push_back(r.out.substr(start, end - start));
		}
		EXPECT_EQ(lines.size(), cases.size());
		// If the script stopped early, the missing answers become empty strings. The tests then
		// fail on their comparisons and do not index past the end.
		lines.resize(cases.size());
		cases.clear();
		return lines;
	}
	Bytes ReadBack(const std::string &file) {
		const std::string s = ReadFileBytes(tmp.Path() + "/" + file);
		return Bytes(s.begin(), s.end());
	}
	std::string Engine(const Bytes &packet) { return EngineReader(packet, Common()).Describe(); }
};

// The probe says "error REASON"; the engine's reading only knows that it failed.
std::string Verdict(const std::string &line) {
	// Matches only at the start of the line, so the word inside a description does not count.
	return line.rfind("error", 0) == 0 ? "error" : line;
}

// Fixed bytes that look varied, the same in each run. Nonce(5, 6) gives DE E9 F4 FF 0A, so raw
// data holding 0xFF is covered as well.
std::string Nonce(int n, int seed) {
	std::string s;
	for (int i = 0; i < n; i++) {
		s += static_cast<char>((seed * 37 + i * 11) & 0xFF);
	}
	return s;
}

// The name is copied without a length check, so callers must keep it to 47 characters for a
// terminating zero to remain.
void AddEntry(Roster &roster, int clientNum, int flags, int team, const std::string &name) {
	auto &e = roster.entries[roster.numEntries++];
	std::memset(&e, 0, sizeof(e));
	e.clientNum = static_cast<uint8_t>(clientNum);
	e.flags = static_cast<uint8_t>(flags);
	e.team = static_cast<uint8_t>(team);
	std::memcpy(e.name, name.data(), name.size());
}

Roster EmptyRoster() {
	Roster r;
	kaConnectRoster::Clear(r);
	return r;
}

Roster FullRoster() {
	Roster r = EmptyRoster();
	r.connectingCount = 32;
	for (int i = 0; i < 32; i++) {
		// Gives names of 0 to 30 characters and one of 47, with client numbers running down from
		// 31 and the flags and teams taking turns.
		AddEntry(r, 31 - i, i & 3, i & 1, i == 0 ? std::string() : std::string(i == 31 ? 47 : i, 'a' + i % 26));
	}
	return r;
}

// 150 keys with values of 0 to 39 characters, so some are empty. This also makes the message long
// enough for the cut test to sample it.
std::vector<std::pair<std::string, std::string>> LongDict() {
	std::vector<std::pair<std::string, std::string>> pairs;
	for (int i = 0; i < 150; i++) {
		pairs.emplace_back("key" + std::to_string(i), std::string(static_cast<size_t>(i % 40), 'v'));
	}
	// The literal is split because the d of "done" is a hex digit and would otherwise be taken
	// into the \xFF escape.
	pairs.emplace_back("si_name", "100%\xFF" "done");
	pairs.emplace_back("long", std::string(1500, 'L')); // longer than the reader keeps
	return pairs;
}

// Every message of the protocol, with the values that stress its strings and lists.
std::vector<Message> AllMessages() {
	const std::string odd = "a%b\xFF" "c";
	Roster sample = EmptyRoster();
	sample.connectingCount = 2;
	AddEntry(sample, 3, 1, 1, "Ash");
	AddEntry(sample, 0, 2, 0, "50%\xFF");
	// The fixed 20-byte start that the connect messages share. It has a checksum and a challenge
	// above 0x7FFFFFFF and a negative client_id, to test how signs are handled.
	const std::vector<Field> connectHead = {U32("protocol", PROTOCOL), I16("os", 1), U32("checksum", 0xDEADBEEF),
	    U32("challenge", 0x80000001u), I16("client_id", -2), U32("rate", 16000)};
	auto connect = [&](std::vector<Field> tail) {
		std::vector<Field> f = connectHead;
		f.insert(f.end(), tail.begin(), tail.end());
		return f;
	};
	// Labels serve as lookup keys in the string test, so they must stay unique and renaming one
	// means changing it there. The downloadRequest carries 127 checksums, the most that the reader
	// accepts.
	return {
	    {"getInfo", "getInfo", {U32("challenge", 0x12345678)}},
	    {"challenge", "challenge", {U32("client_id", 0xBEEF)}},
	    {"challenge older layout", "challenge", {U32("client_id", 7), Flag("older_layout")}},
	    {"connect", "connect", connect({Str("guid", "ABCDEFGHIJK"), Str("password", "")})},
	    {"connect with extension", "connect",
	        connect({Str("guid", "g"), Str("password", "secret"), I16("reserved", 0), U32("tag", EXTENSION_TAG),
	            U32("flags", 1)})},
	    {"connect with odd strings", "connect", connect({Str("guid", odd + "-0123456789"), Str("password", "p%ss\xFFword-is-long")})},
	    {"connect with a foreign extension", "connect",
	        connect({Str("guid", ""), Str("password", ""), I16("reserved", 5), U32("tag", 0x11223344), U32("flags", 9)})},
	    {"pureClient", "pureClient",
	        {U32("challenge", 99), I16("client_id", 12), Checksums("paks", {1, 0xFFFFFFFFu, 3}), U32("game_pak", 44)}},
	    {"pureClient empty", "pureClient",
	        {U32("challenge", 99), I16("client_id", 12), Checksums("paks", {}), U32("game_pak", 0)}},
	    {"downloadRequest", "downloadRequest",
	        {U32("challenge", 1), I16("client_id", 2), U32("request_id", 3), U32("game_pak", 0),
	            Checksums("paks", std::vector<uint32_t>(127, 0xA5A5A5A5u))}},
	    {"rcon", "rcon", {Str("password", "pw"), Str("text", "status %d")}},
	    {"rcon2Challenge", "rcon2Challenge", {U8("version", 1), Data("client_nonce", Nonce(16, 1)), Data("hash", Nonce(32, 2))}},
	    {"rcon2", "rcon2",
	        {U8("version", 1), Data("client_nonce", Nonce(16, 3)), Data("server_nonce", Nonce(16, 4)),
	            Str("text", "kick 3"), Data("proof", Nonce(32, 5))}},
	    {"infoResponse", "infoResponse",
	        {U32("challenge", 0x12345678), U32("protocol", PROTOCOL), Dict("info", {{"si_map", "maps/x"}, {"gamename", odd}}),
	            Players({{0, 48, 25000, "Ash"}, {31, -1, 0, odd}}), U32("os_mask", 7)}},
	    {"infoResponse empty", "infoResponse",
	        {U32("challenge", 0), U32("protocol", PROTOCOL), Dict("info", {}), Players({}), U32("os_mask", 0)}},
	    {"challengeResponse", "challengeResponse",
	        {U32("challenge", 0xFFFFFFFFu), I16("server_id", -32768), Str("game_base", "base"), Str("game", odd)}},
	    {"connectResponse", "connectResponse",
	        {U32("slot", 4), U32("game_init_id", 0xFFFFFFFFu), U32("game_frame", 10), U32("game_time", 160),
	            Dict("info", {{"si_map", "maps/x"}}), RosterField(sample)}},
	    {"connectResponse empty", "connectResponse",
	        {U32("slot", 0), U32("game_init_id", 1), U32("game_frame", 0), U32("game_time", 0), Dict("info", {}),
	            RosterField(EmptyRoster())}},
	    {"connectResponse long", "connectResponse",
	        {U32("slot", 31), U32("game_init_id", 77), U32("game_frame", 1), U32("game_time", 2), Dict("info", LongDict()),
	            RosterField(FullRoster())}},
	    {"connectResponse without roster", "connectResponse",
	        {U32("slot", 1), U32("game_init_id", 2), U32("game_frame", 3), U32("game_time", 4), Dict("info", {{"a", "b"}})}},
	    {"pureServer", "pureServer", {Checksums("paks", {0x10, 0x20}), U32("game_pak", 0x30)}},
	    {"print", "print", {U32("code", 0), Str("text", "#str_04849")}},
	    {"print game refusal", "print", {U32("code", 3), U32("refusal", 2), Str("text", odd)}},
	    {"disconnect", "disconnect", {}},
	    {"disconnect with challenge", "disconnect", {U32("challenge", 0xCAFEF00D)}},
	    {"downloadInfo", "downloadInfo", {U32("request_id", 9), U8("kind", 2), Data("data", Nonce(5, 6))}},
	    {"rcon2ChallengeResponse", "rcon2ChallengeResponse",
	        {U8("version", 1), Data("client_nonce", Nonce(16, 7)), Data("server_nonce", Nonce(16, 8)),
	            Data("salt", Nonce(16, 9)), U32("iterations", 200000), Data("server_nonce2", Nonce(16, 10)),
	            Data("hash", Nonce(32, 11))}},
	    {"rcon2Complete", "rcon2Complete",
	        {U8("version", 1), Data("client_nonce", Nonce(16, 12)), Data("server_nonce", Nonce(16, 13))}},
	    {"heartbeat", "heartbeat", {}},
	};
}

TEST_F(ConnectionlessProbeTest, ProbesBuildWhatTheEngineWritesAndReadItAlike) {
	struct Pending {
		// Points into the messages vector, which therefore has to outlive this list and must not
		// change while it is in use.
		const Message *m;
		Bytes engine;
		std::string built;
		size_t buildLine, parseLine;
	};
	const std::vector<Message> messages = AllMessages();
	std::vector<Pending> pending;
	for (const Message &m : messages) {
		Pending p{&m, EngineWrite(m), "", 0, 0};
		p.buildLine = Build(m, p.built);
		p.parseLine = Parse(NewFile(p.engine));
		pending.push_back(p);
	}
	const std::vector<std::string> lines = Run();
	for (const Pending &p : pending) {
		SCOPED_TRACE(p.m->label);
		// The script answers a build with the number of bytes it wrote, which must equal the
		// engine's size.
		EXPECT_EQ(lines[p.buildLine], "built " + std::to_string(p.engine.size()));
		const Bytes built = ReadBack(p.built);
		EXPECT_EQ(Hex(built), Hex(p.engine));
		// Reads the file made by the script and not the engine's bytes, so this also shows that
		// the engine understands what the script builds.
		const std::string engine = Engine(built);
		EXPECT_NE(engine, "error");
		EXPECT_EQ(lines[p.parseLine], engine);
	}
}

// The values as they arrive, for the fields where the wire changes them.
TEST_F(ConnectionlessProbeTest, StringsArriveAsTheReaderKeepsThem) {
	const std::vector<Message> messages = AllMessages();
	auto find = [&](const char *label) {
		for (const Message &m : messages) {
			if (m.label == label) {
				return EngineWrite(m);
			}
		}
		// A label that no longer exists fails the test by name, and the empty packet lets the test
		// carry on.
		ADD_FAILURE() << label;
		return Bytes();
	};
	const Bytes example = find("getInfo");
	const size_t a = Parse(NewFile(find("getInfo")));
	const size_t b = Parse(NewFile(find("connect with odd strings")));
	const size_t c = Parse(NewFile(find("print game refusal")));
	const size_t d = Parse(NewFile(find("connect with a foreign extension")));
	const std::vector<std::string> lines = Run();
	// ffff is the head, then come "getInfo" and its zero, then 0x12345678 with the lowest byte
	// first.
	EXPECT_EQ(Hex(example), "ffff676574496e666f0078563412");
	EXPECT_EQ(lines[a], "getInfo challenge=305419896");
	// The guid keeps 11 characters, the password 16; 0xFF was sent as '.', '%' arrives as '.'.
	EXPECT_NE(lines[b].find(" guid=" + Hex(std::string("a.b.c-01234")) + " password=" + Hex(std::string("p.ss.word-is-lon"))),
	    std::string::npos)
	    << lines[b];
	EXPECT_EQ(lines[c], "print code=3 refusal=2 text=" + Hex(std::string("a.b.c")));
	// Without the tag the flags are not read.
	EXPECT_NE(lines[d].find(" reserved=5 tag=287454020 trailing=09000000"), std::string::npos) << lines[d];
}

// Every cut of every message, and each message with a byte too many, reads alike.
TEST_F(ConnectionlessProbeTest, CutAndLengthenedPacketsReadAlike) {
	struct Pending {
		Bytes packet;
		size_t line;
	};
	std::vector<Pending> pending;
	for (const Message &m : AllMessages()) {
		const Bytes whole = EngineWrite(m);
		const std::string file = NewFile(whole);
		const int size = static_cast<int>(whole.size());
		for (int n = 0; n < size; n++) {
			// Long messages: every cut near the ends, a sample in between.
			if (size > 300 && n > 80 && n < size - 80 && n % 17 != 0) {
				continue;
			}
			// The file holds the whole message and the script is told how much of it to read, so
			// the cuts need no files of their own.
			pending.push_back({Bytes(whole.begin(), whole.begin() + n), Parse(file, n)});
		}
		for (uint8_t extra : {0x00, 0xFF}) {
			Bytes longer = whole;
			longer.push_back(extra);
			pending.push_back({longer, Parse(NewFile(longer))});
		}
	}
	const std::vector<std::string> lines = Run();
	int errors = 0;
	for (const Pending &p : pending) {
		const std::string engine = Engine(p.packet);
		EXPECT_EQ(Verdict(lines[p.line]), engine) << Hex(p.packet);
		errors += engine == "error";
	}
	// Ensures that the comparison has covered refused packets and not just readable ones.
	EXPECT_GT(errors, 0);
}

// Packets no engine writer makes: the engine's reader is the reference.
TEST_F(ConnectionlessProbeTest, CraftedPacketsReadAlike) {
	// Writes the name as raw bytes with its own zero, so names reach the packet exactly as given.
	// The body callback then adds whatever the case needs.
	auto packet = [](const std::string &name, const std::function<void(kaBitMsg &)> &body) {
		static uint8_t buffer[16384];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteShort(-1);
		msg.WriteData(name.data(), static_cast<int>(name.size()));
		msg.WriteByte(0);
		body(msg);
		return Bytes(buffer, buffer + msg.GetSize());
	};
	// Captures the text by value, so the returned function does not depend on the argument still
	// being there.
	auto raw = [](const std::string &s) { return [s](kaBitMsg &m) { m.WriteData(s.data(), static_cast<int>(s.size())); }; };
	// Four numbers and the two zero bytes of an empty dictionary, so that the tail starts where
	// the roster is expected.
	auto connectResponse = [&](const std::function<void(kaBitMsg &)> &tail) {
		return packet("connectResponse", [tail](kaBitMsg &m) {
			for (int i = 0; i < 4; i++) {
				m.WriteLong(i);
			}
			m.WriteByte(0);
			m.WriteByte(0);
			tail(m);
		});
	};
	// The length is written as given, whatever the size of the block, which lets cases claim too
	// much, too little or a negative size.
	auto frame = [](uint32_t tag, int length, const Bytes &block) {
		return [=](kaBitMsg &m) {
			m.WriteLong(static_cast<int>(tag));
			m.WriteShort(length);
			if (!block.empty()) {
				m.WriteData(block.data(), static_cast<int>(block.size()));
			}
		};
	};
	// Version 1, none connecting, one entry: client 5, flags 0, team 1, name "x". At 8 bytes it is
	// valid, so the cases around it fail for their frame and not for their content.
	const Bytes okBlock = {1, 0, 1, 5, 0, 1, 'x', 0};
	const std::vector<std::pair<std::string, Bytes>> crafted = {
	    {"upper-case name", packet("GETINFO", raw("\x01\x02\x03\x04"))},
	    {"mixed-case name", packet("ChAlLeNgE", raw("\x01\x00\x00\x00"))},
	    {"unknown name", packet("getStatus", raw("\x01\x02\x03\x04"))},
	    {"name ended by 0xFF", Bytes{0xFF, 0xFF, 'p', 'r', 'i', 'n', 't', 0xFF, 0, 0, 0, 0, 'h', 'i', 0}},
	    {"long name cut to its buffer", packet("getInfo" + std::string(2100, 'x'), raw("\x01\x02\x03\x04"))},
	    {"name of 2047 characters", packet(std::string(2047, 'x'), raw(""))},
	    {"no head", Bytes{0xFE, 0xFF, 'p', 0}},
	    {"empty datagram", Bytes{}},
	    {"0xFF inside text", packet("print", raw(Lit("\x00\x00\x00\x00" "ab\xFF" "cd\x00")))},
	    {"percent in text", packet("print", raw(Lit("\x02\x00\x00\x00" "%d%s\x00")))},
	    {"text without end", packet("print", raw(Lit("\x02\x00\x00\x00" "abc")))},
	    {"nothing after the dictionary", connectResponse([](kaBitMsg &) {})},
	    {"dictionary key in another case", packet("infoResponse", raw(Lit("\x01\0\0\0\x2a\0\x02\0"
	                                                                      "Key\0one\0KEY\0two\0k2\0v\0\0\0"
	                                                                      "\x20\0\0\0\0")))},
	    {"dictionary with removals", packet("infoResponse", raw(Lit("\x01\0\0\0\x2a\0\x02\0"
	                                                                "a\0" "1\0b\0" "2\0\0A\0\0"
	                                                                "\x20\0\0\0\0")))},
	    {"player slot 33", packet("infoResponse", raw(Lit("\0\0\0\0\x2a\0\x02\0\0\0"
	                                                                "\x21\x05\0\x01\0\0\0n\0\x20\0\0\0\0")))},
	    {"roster", connectResponse(frame(kaConnectRoster::TAG, 8, okBlock))},
	    {"roster wrong tag", connectResponse(frame(0x564C5153u, 8, okBlock))},
	    {"roster length 0", connectResponse(frame(kaConnectRoster::TAG, 0, {}))},
	    {"roster length -1", connectResponse(frame(kaConnectRoster::TAG, -1, okBlock))},
	    {"roster longer than the message", connectResponse(frame(kaConnectRoster::TAG, 9, okBlock))},
	    {"roster shorter than its block", connectResponse(frame(kaConnectRoster::TAG, 7, okBlock))},
	    {"roster version 2", connectResponse(frame(kaConnectRoster::TAG, 3, {2, 0, 0}))},
	    {"roster trailing byte", connectResponse(frame(kaConnectRoster::TAG, 9, {1, 0, 1, 5, 0, 1, 'x', 0, 0}))},
	    {"roster name without zero", [&] {
		     Bytes block = {1, 0, 1, 5, 0, 1};
		     // 48 letters ahead of the zero, one more than a name may have.
		     block.insert(block.end(), 48, 'n');
		     block.push_back(0);
		     return connectResponse(frame(kaConnectRoster::TAG, static_cast<int>(block.size()), block));
	     }()},
	    {"roster ending in an empty name", connectResponse(frame(kaConnectRoster::TAG, 7, {1, 0, 1, 5, 0, 1, 0}))},
	    {"roster flags 4", connectResponse(frame(kaConnectRoster::TAG, 8, {1, 0, 1, 5, 4, 1, 'x', 0}))},
	    {"roster frame of 5 bytes", connectResponse(raw(Lit("RQLV\x01")))},
	    {"connect with 9 bytes after the password", packet("connect", [](kaBitMsg &m) {
		     // Five numbers of 4 bytes make up the 20 bytes that a connect needs ahead of its
		     // guid.
		     for (int i = 0; i < 5; i++) {
			     m.WriteLong(i);
		     }
		     m.WriteData("gg\0pw\0", 6);
		     // One byte short of the 10-byte extension, so it has to come out as trailing.
		     m.WriteData("123456789", 9);
	     })},
	    {"connect of 19 bytes", packet("connect", raw(std::string(19, 'x')))},
	    {"connect cut in the guid", packet("connect", raw(std::string(20, 'x') + "guid"))},
	    {"downloadRequest with 128 checksums", packet("downloadRequest", [](kaBitMsg &m) {
		     m.WriteLong(1);
		     m.WriteShort(2);
		     m.WriteLong(3);
		     m.WriteLong(4);
		     for (int i = 0; i < 128; i++) {
			     // Starts at 1, as a checksum of 0 would end the list early.
			     m.WriteLong(i + 1);
		     }
		     m.WriteLong(0);
	     })},
	    {"rcon with a byte after the command", packet("rcon", raw(Lit("pw\0cmd\0x")))},
	    {"rcon2 of 65 bytes", packet("rcon2", raw(std::string(65, '\x01')))},
	    {"rcon2 with 31 bytes of proof", packet("rcon2", raw(std::string(33, '\x01') + "cmd" + std::string(1, '\0') +
	                                                   std::string(31, '\x02')))},
	};
	std::vector<size_t> at;
	for (const auto &c : crafted) {
		at.push_back(Parse(NewFile(c.second)));
	}
	const std::vector<std::string> lines = Run();
	for (size_t i = 0; i < crafted.size(); i++) {
		// The script's reason for an error is stripped first, because the engine's side gives only
		// the bare word.
		EXPECT_EQ(Verdict(lines[at[i]]), Engine(crafted[i].second)) << crafted[i].first << ": " << lines[at[i]];
	}
	// A label that does not exist gives an empty string, which fails the checks below.
	auto line = [&](const char *label) {
		for (size_t i = 0; i < crafted.size(); i++) {
			if (crafted[i].first == label) {
				return lines[at[i]];
			}
		}
		return std::string();
	};
	// Spot checks that the shared reading is the right one, not just the same one.
	EXPECT_EQ(line("upper-case name"), "getInfo challenge=67305985");
	// 0xFF ends the string just as a zero would and is used up with it, so "cd" and its zero are
	// left as trailing bytes.
	EXPECT_EQ(line("0xFF inside text"), "print code=0 text=6162 trailing=636400");
	EXPECT_EQ(line("percent in text"), "print code=2 text=" + Hex(std::string(".d.s")));
	// Keys are matched without regard to case: KEY replaces the value of Key, and the first
	// spelling is kept.
	EXPECT_NE(line("dictionary key in another case").find("info=4b6579:74776f,6b32:76 "), std::string::npos);
	// Removing "A" takes away "a", so only "b" with the value "2" is left.
	EXPECT_NE(line("dictionary with removals").find("info=62:32 "), std::string::npos);
	EXPECT_NE(line("roster").find("roster=ok connecting=0 entries=5/0/1/78"), std::string::npos);
	const std::string emptyName = line("roster ending in an empty name");
	// Comparing the description to its end shows that nothing is trailing, so the empty name used
	// up its zero.
	EXPECT_EQ(emptyName.substr(emptyName.find(" roster=")), " roster=ok connecting=0 entries=5/0/1/") << emptyName;
	EXPECT_NE(line("roster wrong tag").find("roster=none trailing="), std::string::npos);
	EXPECT_NE(line("roster length 0").find("roster=unfit"), std::string::npos);
	EXPECT_NE(line("roster trailing byte").find("roster=malformed"), std::string::npos);
	EXPECT_NE(line("connect with 9 bytes after the password").find("trailing=313233343536373839"), std::string::npos);
	EXPECT_EQ(Verdict(line("connect of 19 bytes")), "error");
	EXPECT_EQ(Verdict(line("downloadRequest with 128 checksums")), "error");
}

// The datagram helper reaches a listener over both families and collects every answer.
TEST_F(ConnectionlessProbeTest, DatagramHelperExchangesOverBothFamilies) {
	const std::string module = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net";
	// The echo thread sends each request back reversed, twice. The client turns the answers round
	// again before parsing, so a readable result proves that they came from the echo and were not
	// the request itself. The limit of 2 matches the number of answers.
	const std::vector<std::string> lines = PythonLines(R"(
import socket, sys, threading
sys.path.insert(0, sys.argv[1])
import connectionless as c

def echo(sock):
    data, peer = sock.recvfrom(65536)
    for _ in range(2):
        sock.sendto(data[::-1], peer)

for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    try:
        server = socket.socket(family, socket.SOCK_DGRAM)
        server.bind((host, 0))
    except OSError:
        print("skip", host)
        continue
    t = threading.Thread(target=echo, args=(server,))
    t.start()
    answers = c.send_and_collect(host, server.getsockname()[1], [c.build("getInfo", challenge=1)], c.ANSWER_WAIT, limit=2)
    t.join()
    server.close()
    print(host, [c.describe(c.parse(a[::-1])) for a in answers])
)",
	    {module});
	// Must stop the test when it fails, since the next checks index both lines.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "127.0.0.1 ['getInfo challenge=1', 'getInfo challenge=1']");
	// A machine without IPv6 prints the skip line, which is accepted here. IPv4 loopback has no
	// such way out.
	EXPECT_TRUE(lines[1] == "::1 ['getInfo challenge=1', 'getInfo challenge=1']" || lines[1] == "skip ::1") << lines[1];
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE

// Reading multi-view demos without playing them: the summary the library lists, "mvdInfo", and
// the recovery of an interrupted recording into a new, cleanly finished demo.

#include "engine/net/mvd/MultiViewDemo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Permanent.h"
#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"

// Reads demo streams record by record without playing them, in three ways that share one header
// reader and one record reader. The library query fills a summary, first by a short route through
// the timeline index and, when that does not hold together, by checking the whole stream from the
// header on. Inspection counts the records up to the end or the first damage and prints the
// totals. Recovery reads a cut recording twice, once to find where to stop and once to copy, and
// builds the new demo in the class's own recording members.
extern kaCVar mvd_enforceContent;

namespace {

// Bound on the records the short summary route reads before the live stream. Running into it is
// not a failure by itself: the map and network records must simply have been seen by then.
constexpr int MVD_SUMMARY_HEAD_RECORDS = 256;
// Bound on the records read after the timeline index in search of the end record. If the end has
// not come by then, the whole stream is checked instead.
constexpr int MVD_SUMMARY_TAIL_RECORDS = 64;
// The full check refuses a stream that reaches this count, while recovery keeps this many records
// and ends its copy there.
constexpr int MVD_MAX_STREAM_RECORDS = 5000000;

// Whether a reader acts on the record rather than passing over it: a required record has already
// passed the acceptance rule; an optional one must be known, of a readable version and plainly flagged.
bool IsConsidered(const kaMultiViewDemo::record_t &rec) {
	return (rec.flags & MVD_RECORD_REQUIRED) != 0 ||
	       (rec.flags <= 1 && velmor_mvd::IsKnownRecordType(rec.type) &&
	        velmor_mvd::IsReadableVersion(rec.type, rec.version));
}

// Takes a 64-bit difference so that two int times far apart cannot overflow. An end before the
// start gives 0, and a gap beyond the int range gives INT32_MAX.
int32_t ClampDuration(int64_t ms) {
	return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

// Whether recovery copies a record: the navigation and end records are written afresh.
bool IsCopied(const kaMultiViewDemo::record_t &rec) {
	// The index and the keyframe table hold file offsets that would be wrong in the output once a
	// record is left out. Keyframe and marker records themselves are copied and noted again as
	// they pass.
	return rec.type != MVD_RECORD_TIMELINE_INDEX && rec.type != MVD_RECORD_MARKER_TABLE &&
	       rec.type != MVD_RECORD_KEYFRAME_TABLE && rec.type != MVD_RECORD_END;
}

// Drops the last extension of a file name, if it has one.
void DropExtension(std::string &name) {
	const size_t dot = name.rfind('.');
	if (dot != std::string::npos) {
		name.erase(dot);
	}
}

} // namespace

// Answers two separate questions: valid says whether the stream is sound and ended cleanly,
// compatible whether this game accepts it. A true return means valid, so a sound demo for another
// game schema returns true with compatible false and problem filled in. When the stream itself
// fails, its fault replaces the compatibility text.
bool kaMultiViewDemo::QueryFileInfo(const char *name, mvdFileInfo_t &info) {
	info = mvdFileInfo_t();
	lastError = "";
	const kaStr qpath = BuildPlaybackName(name);
	if (qpath.Length() == 0) {
		info.problem = "unsafe or empty MVD path";
		return false;
	}
	kaFile *in = fileSystem != nullptr ? fileSystem->OpenFileRead(qpath.c_str()) : nullptr;
	if (in == nullptr) {
		info.problem = "file not found";
		return false;
	}
	const int fileSize = in->Length();
	info.fileSize = fileSize;

	header_t head;
	if (!ReadHeader(in, head)) {
		info.problem = lastError;
		fileSystem->CloseFile(in);
		return false;
	}
	info.formatMajor = head.formatMajor;
	info.formatMinor = head.formatMinor;
	info.protocolMajor = head.protocolMajor;
	info.protocolMinor = head.protocolMinor;
	// Where the records begin: the place to rewind to, and the lowest offset an index or keyframe
	// entry may name.
	const int headerEnd = in->Tell();

	// Compatibility never affects validity; the first refusal explains it.
	const bool protocolOk = game != nullptr && game->SupportsMVDProtocol(42, head.protocolMinor);
	// From format minor 2 on the field packs two numbers, so 0x00030005 is schema 3.5. Older files
	// hold a single API number in it.
	const int schemaMajor = static_cast<int>(head.gameSchema >> 16);
	const int schemaMinor = static_cast<int>(head.gameSchema & 0xFFFF);
	const bool legacy = head.formatMinor < 2;
	bool schemaOk;
	if (legacy) {
		const uint32_t api = head.gameSchema;
		// Old files are matched against this fixed list, so the loaded game is not asked about
		// their schema.
		schemaOk = api == 39 || api == 42 || api == 44 || api == 61;
	} else {
		schemaOk = game != nullptr && game->AcceptsMVDSchema(schemaMajor, schemaMinor);
	}
	const bool rateOk = common != nullptr && static_cast<int64_t>(head.simulationRate) == common->GetUserCmdHz();
	const uint32_t content = declManager != nullptr ? static_cast<uint32_t>(declManager->GetChecksum()) : 0;
	// The checksum counts only while the cvar asks for it; otherwise a demo made with other
	// content is not refused for that.
	const bool contentOk = !mvd_enforceContent.GetBool() || head.contentChecksum == content;
	info.compatible = protocolOk && schemaOk && rateOk && contentOk;
	if (!protocolOk) {
		sprintf(info.problem, "incompatible MVD network protocol %u.%u", static_cast<unsigned>(head.protocolMajor),
		        static_cast<unsigned>(head.protocolMinor));
	} else if (!schemaOk) {
		if (legacy) {
			sprintf(info.problem, "incompatible legacy MVD game API %u", head.gameSchema);
		} else {
			sprintf(info.problem, "incompatible MVD game schema %d.%d", schemaMajor, schemaMinor);
		}
	} else if (!rateOk) {
		sprintf(info.problem, "incompatible MVD simulation rate %u Hz", head.simulationRate);
	} else if (!contentOk) {
		info.problem = "incompatible MVD content checksum";
	}

	record_t rec;
	const int64_t indexOffset = head.timelineIndexOffset;
	// The short route: a demo with its index in place is summarized from its first records, the
	// index and the records up to the end, so the live payloads in between are not checked. An
	// offset of 0, or one outside the records, leads straight to the full check.
	if (indexOffset >= headerEnd && indexOffset < fileSize) {
		// The head of the stream: the initialization records must be sound before the index is trusted.
		bool ok = true;
		bool mapSeen = false;
		bool networkValid = false;
		bool networkSeen = false;
		int read = 0;
		for (;;) {
			if (read >= MVD_SUMMARY_HEAD_RECORDS) {
				break;
			}
			// End of file counts as a failure here too, since a usable index should lie further
			// on. Failing on this route does not condemn the demo, it hands it to the full check.
			if (ReadRecord(in, rec) != 0 || !RecordIsSupported(rec, false)) {
				ok = false;
				break;
			}
			read++;
			if (!IsConsidered(rec)) {
				continue;
			}
			if (rec.type == MVD_RECORD_METADATA) {
				ok = ReadMetadataRecord(rec, info);
			} else if (rec.type == MVD_RECORD_MAP_STATE) {
				ok = !mapSeen;
				mapSeen = true;
			} else if (rec.type == MVD_RECORD_NETWORK_STATE) {
				kaStr problem;
				ok = !networkSeen && ValidateNetworkStateRecord(rec, problem);
				networkSeen = true;
				networkValid = ok;
			} else if (rec.type == MVD_RECORD_RELIABLE || rec.type == MVD_RECORD_SNAPSHOT ||
			           rec.type == MVD_RECORD_END) {
				// The first live or end record closes the initialization part; whether that part
				// was complete is decided after the loop.
				break;
			}
			if (!ok) {
				break;
			}
		}
		ok = ok && mapSeen && networkValid;

		kaList<int> times;
		kaList<int> offsets;
		kaList<int> sequences;
		int finalTime = 0;
		if (ok) {
			// The record at the stored offset must itself be a well-formed index, and its entries
			// must point between the header and the index.
			ok = in->Seek(static_cast<long>(indexOffset), FS_SEEK_SET) == 0 && ReadRecord(in, rec) == 0 &&
			     rec.type == MVD_RECORD_TIMELINE_INDEX && rec.version == 1 &&
			     (rec.flags & MVD_RECORD_REQUIRED) == 0 &&
			     MVD_ParseTimelineIndex(rec.payload.Ptr(), rec.payload.Num(), headerEnd, static_cast<int>(indexOffset),
			                            times, offsets, sequences, finalTime);
		}
		bool ended = false;
		velmor_mvd::EndRecord end;
		for (int i = 0; ok && !ended && i < MVD_SUMMARY_TAIL_RECORDS; i++) {
			if (ReadRecord(in, rec) != 0 || !RecordIsSupported(rec, false)) {
				ok = false;
				break;
			}
			const bool required = (rec.flags & MVD_RECORD_REQUIRED) != 0;
			// A required record may not be passed over, and the end record is the one kind
			// expected here, so any other required record hands the demo to the full check.
			if (required && rec.type != MVD_RECORD_END) {
				ok = false;
				break;
			}
			if (!IsConsidered(rec)) {
				continue;
			}
			if (rec.type == MVD_RECORD_MARKER_TABLE) {
				kaList<velmor_mvd::Marker> table;
				// A table that does not parse costs no more than its own count; the summary goes
				// on without it.
				if (velmor_mvd::ParseMarkerTable(rec.payload.Ptr(), rec.payload.Num(), table)) {
					info.markers = table.Num();
				}
			} else if (rec.type == MVD_RECORD_KEYFRAME_TABLE) {
				kaList<velmor_mvd::Keyframe> table;
				if (velmor_mvd::ParseKeyframeTable(rec.payload.Ptr(), rec.payload.Num(), headerEnd,
				                                   static_cast<int>(indexOffset), table)) {
					info.keyframes = table.Num();
				}
			} else if (rec.type == MVD_RECORD_END) {
				const int entries = times.Num();
				// The end record must agree with the index. Snapshots are numbered from 1 without
				// gaps, so if the last index entry names sequence 480, the end must claim at least
				// 480 snapshots. The sum is taken in 64 bits because both counts come from the
				// file and could overflow an int.
				ok = velmor_mvd::ParseEndRecord(rec.version, rec.payload.Ptr(), rec.payload.Num(), end) &&
				     end.gameTime >= head.startGameTime && end.gameTime >= finalTime && end.snapshots >= entries &&
				     (entries == 0 || end.snapshots >= sequences[entries - 1]) && end.reliableMessages >= 0 &&
				     static_cast<int64_t>(end.records) >=
				         static_cast<int64_t>(end.snapshots) + end.reliableMessages;
				ended = ok;
			}
		}
		if (ok && ended) {
			info.cleanEnd = true;
			info.indexed = true;
			info.valid = true;
			info.duration = ClampDuration(static_cast<int64_t>(end.gameTime) - head.startGameTime);
			info.snapshots = end.snapshots;
			info.reliableMessages = end.reliableMessages;
			// The stored count leaves out the end record itself: 1200 stored means 1201 in the
			// file. At INT32_MAX the addition is skipped, as it would overflow.
			info.records = end.records < INT32_MAX ? end.records + 1 : INT32_MAX;
			fileSystem->CloseFile(in);
			return true;
		}
		// The full check adds to these counters and refills the texts, so whatever the short route
		// left must go first. The compatibility result comes from the header and stays.
		lastError = "";
		info.cleanEnd = false;
		info.indexed = false;
		info.duration = 0;
		info.snapshots = 0;
		info.reliableMessages = 0;
		info.records = 0;
		info.markers = 0;
		info.keyframes = 0;
		info.map = "";
		info.gameType = "";
		info.serverName = "";
		info.recordedAt = "";
		if (in->Seek(headerEnd, FS_SEEK_SET) != 0) {
			info.problem = "could not rewind MVD while reading its summary";
			fileSystem->CloseFile(in);
			return false;
		}
	}

	// Every record, in order.
	int32_t lastFrame = head.startGameFrame;
	int32_t lastTime = head.startGameTime;
	int32_t lastSequence = 0;
	bool mapSeen = false;
	bool networkSeen = false;
	bool networkValid = false;
	bool live = false;
	bool failed = false;
	kaStr message;
	int records = 0;
	for (;;) {
		// Taken before the read, because an index offset names the start of a record.
		const int position = in->Tell();
		const int status = ReadRecord(in, rec);
		if (status == 1) {
			break;
		}
		if (status != 0 || !RecordIsSupported(rec, false)) {
			message = lastError;
			failed = true;
			break;
		}
		// Records that are passed over count as well, since the end record's total covers the
		// whole stream.
		records++;
		if (records >= MVD_MAX_STREAM_RECORDS) {
			message = "MVD contains too many records";
			failed = true;
			break;
		}
		if (!IsConsidered(rec)) {
			continue;
		}
		// A record passed over above may follow the end marker, but one that would be acted on
		// shows that the stream does not stop where it claims.
		if (info.cleanEnd) {
			sprintf(message, "MVD contains record %u after its end marker", static_cast<unsigned>(rec.type));
			failed = true;
			break;
		}
		if (indexOffset != 0 && position == indexOffset) {
			kaList<int> times;
			kaList<int> offsets;
			kaList<int> sequences;
			int finalTime = 0;
			// A broken index is no failure on this route: it leaves indexed false, and the stream
			// is judged by its records.
			info.indexed = rec.type == MVD_RECORD_TIMELINE_INDEX && rec.version == 1 &&
			               (rec.flags & MVD_RECORD_REQUIRED) == 0 &&
			               MVD_ParseTimelineIndex(rec.payload.Ptr(), rec.payload.Num(), headerEnd, position, times,
			                                      offsets, sequences, finalTime);
		}
		const unsigned char *data = rec.payload.Ptr();
		const int length = rec.payload.Num();
		switch (rec.type) {
		case MVD_RECORD_METADATA:
			if (!ReadMetadataRecord(rec, info)) {
				message = "invalid MVD metadata record";
				failed = true;
			}
			break;
		case MVD_RECORD_MAP_STATE:
			if (mapSeen || live) {
				message = "duplicate MVD map-state record";
				failed = true;
			}
			mapSeen = true;
			break;
		case MVD_RECORD_NETWORK_STATE:
			if (networkSeen || live) {
				message = "duplicate MVD network-state record";
				failed = true;
			} else if (!ValidateNetworkStateRecord(rec, message)) {
				failed = true;
			}
			networkSeen = true;
			// The loop stops at the first failure, so failed can have been set here by this record
			// alone and tells whether it held.
			networkValid = !failed;
			break;
		case MVD_RECORD_RELIABLE:
		case MVD_RECORD_SNAPSHOT: {
			if (!mapSeen || !networkValid) {
				message = "MVD live stream began before initialization completed";
				failed = true;
				break;
			}
			live = true;
			const bool snapshot = rec.type == MVD_RECORD_SNAPSHOT;
			// The checks must come before the loads: a snapshot that passes has at least 24 bytes
			// and a message at least 11, so reading frame, time and sequence stays inside the
			// payload.
			if (snapshot ? !MVD_ValidateSnapshotPayload(data, length, rec.version, message)
			             : !MVD_ValidateReliablePayload(data, length, rec.version, message)) {
				failed = true;
				break;
			}
			const int32_t frame = velmor_mvd::LoadI32(data);
			const int32_t time = velmor_mvd::LoadI32(data + 4);
			if (snapshot) {
				const int32_t sequence = velmor_mvd::LoadI32(data + 8);
				// After sequence 7 the next must be 8, so a gap, a repeat or a start other than 1
				// ends the check. The sum is widened so that the highest sequence does not
				// overflow. Frame and time may repeat but not run back, across snapshots and
				// messages alike.
				if (static_cast<int64_t>(sequence) != static_cast<int64_t>(lastSequence) + 1 || frame < lastFrame ||
				    time < lastTime) {
					sprintf(message, "invalid MVD timeline at snapshot %d", sequence);
					failed = true;
					break;
				}
				lastSequence = sequence;
				info.snapshots++;
			} else {
				if (frame < lastFrame || time < lastTime) {
					message = "out-of-order MVD reliable timestamp";
					failed = true;
					break;
				}
				info.reliableMessages++;
			}
			lastFrame = frame;
			lastTime = time;
			break;
		}
		case MVD_RECORD_KEYFRAME:
			info.keyframes++;
			break;
		case MVD_RECORD_MARKER:
			info.markers++;
			break;
		case MVD_RECORD_END: {
			velmor_mvd::EndRecord end;
			if (!velmor_mvd::ParseEndRecord(rec.version, data, length, end)) {
				message = "invalid MVD end record";
				failed = true;
				break;
			}
			// The end must match what was counted, not merely be plausible: after 9 records the
			// end is the tenth, so it must store 9. Its frame and time may lie past the last live
			// record, and then its time sets the duration.
			if (mapSeen && networkValid && end.gameFrame >= lastFrame && end.gameTime >= lastTime &&
			    end.snapshots == info.snapshots && end.reliableMessages == info.reliableMessages &&
			    static_cast<int64_t>(end.records) + 1 == records) {
				info.cleanEnd = true;
				lastFrame = end.gameFrame;
				lastTime = end.gameTime;
			} else {
				message = "MVD end record does not match the validated stream";
				failed = true;
			}
			break;
		}
		default:
			break;
		}
		if (failed) {
			break;
		}
	}
	fileSystem->CloseFile(in);

	// Filled in for a failed stream as well, so a cut recording still shows how much of it was
	// read.
	info.records = records;
	info.duration = ClampDuration(static_cast<int64_t>(lastTime) - head.startGameTime);
	info.valid = !failed && info.cleanEnd && mapSeen && networkValid;
	if (info.valid) {
		return true;
	}
	// A specific fault wins. Without one the stream simply ran out, either after a complete
	// initialization or before it.
	if (message.Length() > 0) {
		info.problem = message;
	} else if (mapSeen && networkValid) {
		info.problem = "MVD has no clean end marker";
	} else {
		info.problem = "MVD initialization records are incomplete";
	}
	return false;
}

// Prints what a demo holds and is more lenient than the library query: it counts live records
// without checking their payloads or order. Damage ends the counting but not the report; the
// result is then false although a summary was printed.
bool kaMultiViewDemo::Inspect(const kaCmdArgs &args) {
	if (mode != MODE_IDLE) {
		common->Printf("Stop the active MVD before inspecting another file\n");
		return false;
	}
	if (args.Argc() != 2) {
		common->Printf("usage: %s <demo>\n", args.Argv(0));
		return false;
	}
	const kaStr qpath = BuildPlaybackName(args.Argv(1));
	if (qpath.Length() == 0) {
		common->Warning("Unsafe or empty MVD path");
		return false;
	}
	kaFile *in = fileSystem != nullptr ? fileSystem->OpenFileRead(qpath.c_str()) : nullptr;
	if (in == nullptr) {
		common->Printf("MVD file not found: %s\n", qpath.c_str());
		return false;
	}
	// The int length of a file past 2 GiB reads as 0; a loose file can say how long it really is.
	int64_t fileLength = in->Length();
	if (kaFile_Permanent *loose = dynamic_cast<kaFile_Permanent *>(in)) {
		const int64_t length = loose->NativeLength();
		// A negative native length falls back to the int length.
		fileLength = length >= 0 ? length : fileLength;
	}
	header_t head;
	if (!ReadHeader(in, head)) {
		common->Warning("Invalid MVD '%s': %s", qpath.c_str(), lastError.c_str());
		fileSystem->CloseFile(in);
		return false;
	}

	int records = 0;
	int snapshots = 0;
	int reliables = 0;
	int userInfos = 0;
	int keyframeCount = 0;
	int markerCount = 0;
	int unknown = 0;
	bool cleanEnd = false;
	int32_t largestTime = head.startGameTime;
	int32_t endTime = head.startGameTime;
	bool intact = true;
	record_t rec;
	for (;;) {
		const int status = ReadRecord(in, rec);
		if (status == 1) {
			break;
		}
		if (status != 0 || !RecordIsSupported(rec, false)) {
			// The records before the damage are still described: a cut recording is worth knowing.
			common->Warning("Invalid MVD '%s': %s", qpath.c_str(), lastError.c_str());
			intact = false;
			break;
		}
		records++;
		switch (rec.type) {
		case MVD_RECORD_RELIABLE:
			reliables++;
			break;
		case MVD_RECORD_SNAPSHOT:
			snapshots++;
			break;
		case MVD_RECORD_USER_INFO:
			userInfos++;
			break;
		case MVD_RECORD_KEYFRAME:
			keyframeCount++;
			break;
		case MVD_RECORD_MARKER:
			markerCount++;
			break;
		case MVD_RECORD_END:
			cleanEnd = true;
			break;
		case MVD_RECORD_METADATA:
		case MVD_RECORD_MAP_STATE:
		case MVD_RECORD_NETWORK_STATE:
		case MVD_RECORD_TIMELINE_INDEX:
		case MVD_RECORD_MARKER_TABLE:
		case MVD_RECORD_KEYFRAME_TABLE:
			break;
		default:
			unknown++;
			break;
		}
		int32_t time = 0;
		if (!velmor_mvd::RecordGameTime(rec.type, rec.version, rec.flags, rec.payload.Ptr(), rec.payload.Num(), time)) {
			continue;
		}
		// The end's time is kept apart from the others, since it may claim anything and is weighed
		// against them after the loop.
		if (rec.type == MVD_RECORD_END) {
			endTime = std::max(endTime, time);
		} else if (time > largestTime) {
			largestTime = time;
		}
	}
	fileSystem->CloseFile(in);
	// The duration playback gives: an end record claiming far more than the last record is ignored.
	if (cleanEnd && endTime > largestTime && endTime <= LatestHonestEnd(head.snapshotDelay, largestTime)) {
		largestTime = endTime;
	}

	kaStr size;
	size.BestUnit("%.2f", static_cast<float>(fileLength), MEASURE_SIZE);
	const double seconds = std::max<int64_t>(static_cast<int64_t>(largestTime) - head.startGameTime, 0) / 1000.0;
	common->Printf("MVD '%s'\n  format: %u.%u, protocol: %u.%u, simulation: %u Hz\n"
	               "  size: %s, records: %d, snapshots: %d, reliables: %d\n"
	               "  markers: %d, keyframes: %d, user-info updates: %d\n"
	               "  duration: %.1f seconds, clean end: %s, optional unknown records: %d\n",
	               qpath.c_str(), static_cast<unsigned>(head.formatMajor), static_cast<unsigned>(head.formatMinor),
	               static_cast<unsigned>(head.protocolMajor), static_cast<unsigned>(head.protocolMinor),
	               head.simulationRate, size.c_str(), records, snapshots, reliables, markerCount, keyframeCount,
	               userInfos, seconds, cleanEnd ? "yes" : "no", unknown);
	return intact;
}

// Copies the readable part of a staged recording into a new demo under an unused name; the source
// is opened for reading alone. The class's own file, header, counters and timeline build the
// output, so the class must be idle, Clear() empties them first, and the exits after the source is
// opened clear them again. The output grows under a ".part" name and gets its final name once its
// end has been written, so a failed run leaves no finished-looking demo.
bool kaMultiViewDemo::Recover(const kaCmdArgs &args) {
	if (mode != MODE_IDLE) {
		common->Printf("Stop the active MVD before recovering a recording\n");
		return false;
	}
	if (args.Argc() != 2) {
		common->Printf("usage: %s <demo.mvd.part>\n", args.Argv(0));
		return false;
	}
	Clear();

	// The playback name, with ".mvd" for a bare name, is the recording; its staged form ends ".part".
	kaStr source = BuildPlaybackName(args.Argv(1));
	if (source.Length() == 0 || fileSystem == nullptr) {
		common->Warning("Unsafe or empty MVD path");
		return false;
	}
	// The length test comes first, as the suffix pointer would otherwise start before the text. A
	// name given with its ".part" is taken as it is.
	if (source.Length() < 5 || kaStr::Icmp(source.c_str() + source.Length() - 5, ".part") != 0) {
		source += ".part";
	}
	const std::string sourceText(source.c_str());
	kaFile *in = fileSystem->OpenFileRead(source.c_str());
	if (in == nullptr) {
		common->Printf("MVD_RECOVER missing source=\"%s\"\n", source.c_str());
		Clear();
		return false;
	}
	// The int length of a file past 2 GiB reads as 0; a loose file can say how long it really is.
	int64_t sourceBytes = in->Length();
	if (kaFile_Permanent *loose = dynamic_cast<kaFile_Permanent *>(in)) {
		const int64_t length = loose->NativeLength();
		sourceBytes = length >= 0 ? length : sourceBytes;
	}
	header_t sourceHeader;
	if (!ReadHeader(in, sourceHeader)) {
		common->Printf("MVD_RECOVER failed source=\"%s\" reason=\"header: %s\"\n", source.c_str(), lastError.c_str());
		fileSystem->CloseFile(in);
		Clear();
		return false;
	}

	// "demos/a.b.mvd.part" -> "a.b" -> "a.b_recovered"; the recording rule then drops from the last dot.
	std::string base = sourceText.substr(sourceText.rfind('/') + 1);
	DropExtension(base);
	DropExtension(base);
	base += "_recovered";
	kaStr finalPath;
	BuildRecordingName(base.c_str(), finalPath);
	if (finalPath.Length() == 0) {
		common->Printf("MVD_RECOVER failed source=\"%s\" reason=\"no unused name\"\n", source.c_str());
		fileSystem->CloseFile(in);
		Clear();
		return false;
	}
	const kaStr staged = finalPath + ".part";
	file = fileSystem->OpenFileWrite(staged.c_str(), "fs_savepath");
	if (file == nullptr) {
		common->Printf("MVD_RECOVER failed source=\"%s\" reason=\"cannot open %s\"\n", source.c_str(), staged.c_str());
		fileSystem->CloseFile(in);
		Clear();
		return false;
	}

	// The first pass finds where the copy stops and the last snapshot it keeps: that snapshot ends
	// the output, so a record whose forged stamp lies beyond it cannot hold playback back for days.
	const int streamStart = in->Tell();
	// Counts the records read, dropped kinds included, because the second pass counts its steps
	// the same way and must stop at the same record.
	int copyRecords = 0;
	int32_t endFrame = sourceHeader.startGameFrame;
	int32_t endTime = sourceHeader.startGameTime;
	kaStr tail = "end of file";
	record_t rec;
	{
		int kept = 0;
		for (;;) {
			const int status = ReadRecord(in, rec);
			if (status == 1) {
				break;
			}
			// Damage is not an error here: it marks where the copy stops and is reported as the
			// tail.
			if (status != 0) {
				tail = lastError;
				break;
			}
			if (!IsCopied(rec)) {
				copyRecords++;
				continue;
			}
			if (kept >= MVD_MAX_STREAM_RECORDS) {
				tail = "stream record limit";
				break;
			}
			copyRecords++;
			kept++;
			// A snapshot sets the end if readers would act on it and bytes 0 to 11, holding frame,
			// time and sequence, are present.
			if (rec.type == MVD_RECORD_SNAPSHOT && IsConsidered(rec) && rec.payload.Num() > 11) {
				// Each snapshot replaces the one before, so the last one sets the end even if an
				// earlier one claims a later time. A value before the header's start is raised to
				// the start.
				endFrame = std::max(sourceHeader.startGameFrame, velmor_mvd::LoadI32(rec.payload.Ptr()));
				endTime = std::max(sourceHeader.startGameTime, velmor_mvd::LoadI32(rec.payload.Ptr() + 4));
			}
		}
	}
	lastError = "";

	header = sourceHeader;
	// The source's offset would point at the wrong place in the output. With 0 here, the library
	// query goes through the whole stream.
	header.timelineIndexOffset = 0;
	bool writeFailed = !WriteHeader();
	lastSnapshotFrame = header.startGameFrame;
	lastSnapshotTime = header.startGameTime;
	int discarded = 0;
	int late = 0;
	if (in->Seek(streamStart, FS_SEEK_SET) != 0) {
		tail = "could not rewind the source";
		// With nothing to copy no snapshot is counted, so the run ends below as having nothing to
		// recover.
		copyRecords = 0;
	}
	for (int copied = 0; !writeFailed && copied < copyRecords; copied++) {
		// The source may have changed since the first pass; what still reads is copied.
		const int status = ReadRecord(in, rec);
		if (status != 0) {
			tail = status == 1 ? kaStr("end of file") : lastError;
			break;
		}
		if (!IsCopied(rec)) {
			discarded++;
			continue;
		}
		const unsigned char *data = rec.payload.Ptr();
		const int length = rec.payload.Num();
		// A snapshot or message of a version playback passes over carries no time it would read.
		int32_t time = 0;
		const bool stamped = (rec.type == MVD_RECORD_RELIABLE || rec.type == MVD_RECORD_SNAPSHOT) && IsConsidered(rec);
		// Either test ensures the 8 bytes that the two loads below need. A record stamped exactly
		// at the end is kept; one later in frame or in time is dropped.
		if ((stamped && length >= 8) ||
		    velmor_mvd::RecordGameTime(rec.type, rec.version, rec.flags, data, length, time)) {
			if (velmor_mvd::LoadI32(data) > endFrame || velmor_mvd::LoadI32(data + 4) > endTime) {
				late++;
				continue;
			}
		}
		// The offset in the output, taken before the record is written. Dropped records shift
		// everything behind them, so the source's offsets cannot serve the new index and tables.
		const int position = file->Tell();
		if (position < 0 || !WriteRecord(rec.type, rec.version, rec.flags, data, length, false)) {
			writeFailed = true;
			break;
		}
		if (rec.type == MVD_RECORD_KEYFRAME || rec.type == MVD_RECORD_MARKER) {
			NoteNavigationRecord(rec, position);
		} else if (rec.type == MVD_RECORD_RELIABLE && IsConsidered(rec)) {
			reliableCount++;
		} else if (rec.type == MVD_RECORD_SNAPSHOT && IsConsidered(rec) && length > 11) {
			const int32_t snapshotTime = velmor_mvd::LoadI32(data + 4);
			snapshotCount++;
			lastSnapshotFrame = velmor_mvd::LoadI32(data);
			lastSnapshotTime = snapshotTime;
			lastSnapshotOffset = position;
			lastSnapshotSequence = velmor_mvd::LoadI32(data + 8);
			// The index takes the first snapshot and then one at least 1000 ms after the last
			// entry: times 0, 400, 1000, 1900 and 2000 give entries at 0, 1000 and 2000. Once the
			// list is full, later snapshots are copied without an entry.
			if (timeline.Num() == 0 ||
			    (static_cast<int64_t>(snapshotTime) >=
			         static_cast<int64_t>(timeline[timeline.Num() - 1].gameTime) + 1000 &&
			     timeline.Num() <= MVD_MAX_TIMELINE_ENTRIES - 1)) {
				timeline.Append({snapshotTime, position, lastSnapshotSequence});
			}
		}
	}
	if (late > 0) {
		common->Warning("MVD '%s': dropped %d records timed after its last snapshot", source.c_str(), late);
	}
	fileSystem->CloseFile(in);

	kaStr failure;
	if (writeFailed) {
		failure = lastError;
	} else if (snapshotCount == 0) {
		failure = "no complete snapshot to recover";
	} else {
		// The end gets the same frame and time that limited the copy, so the live records kept
		// above do not lie beyond it.
		const int code = WriteCleanEnd(endFrame, endTime);
		if (code == MVD_REASON_FLUSH_FAILED) {
			failure = "sync failed";
		} else if (code != MVD_REASON_NONE) {
			failure = lastError.Length() > 0 ? lastError : kaStr("could not finish the recovered stream");
		}
	}
	// Closed before the promotion to the final name, then forgotten, so that Clear() does not meet
	// a closed file.
	fileSystem->CloseFile(file);
	file = nullptr;
	if (failure.Length() == 0 && !fileSystem->PromoteFile(staged.c_str(), finalPath.c_str(), "fs_savepath")) {
		failure = "could not publish the recovered stream";
	}
	if (failure.Length() > 0) {
		common->Printf("MVD_RECOVER failed source=\"%s\" reason=\"%s\"\n", source.c_str(), failure.c_str());
		// Removes the half-built output; the source stays, so the command can be run again.
		fileSystem->RemoveFile(staged.c_str(), "fs_savepath");
		Clear();
		return false;
	}
	const double seconds = std::max<int64_t>(static_cast<int64_t>(endTime) - header.startGameTime, 0) / 1000.0;
	common->Printf("MVD_RECOVER recovered source=\"%s\" output=\"%s\" snapshots=%d reliables=%d records=%d "
	               "duration=%.1f discarded=%d tail=\"%s\" sourceBytes=%lld\n",
	               source.c_str(), finalPath.c_str(), snapshotCount, reliableCount, recordCount, seconds, discarded,
	               tail.c_str(), static_cast<long long>(sourceBytes));
	Clear();
	return true;
}

void kaMultiViewDemo::Info_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.Inspect(args);
}

void kaMultiViewDemo::Recover_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.Recover(args);
}

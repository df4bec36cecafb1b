/*
 * Reads a GUI source into memory, runs it through the engine's parser and writes the resulting
 * tokens, with the source bytes, as one JSON document. RetainedUI_ExportLegacy does the whole job
 * in order: arguments, bounded read, token loop, staged write. Once the arguments pass, a BEGIN
 * line is printed and each return after it prints an END line, either "exported" or "failed". The
 * output file is written only after the loop has ended within its limits.
 */
#include "ui/inspect/LegacyExport.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/inspect/ImportJson.h"

namespace {

// 8 MiB of source, which also keeps the casts to int below in range.
constexpr int MAX_SOURCE_BYTES = 8388608;
constexpr unsigned int MAX_TOKENS = 1000000;
constexpr size_t MAX_OUTPUT_BYTES = 67108864;
// The legacy GUI loader's flags, so the stream is the one it reads.
constexpr int EXPORT_PARSER_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
                                    LEXER_BACKSLASH_STRING_CONCAT;
// The JSON header below spells this value as a literal, so a change to the flags must stop the
// build until both agree.
static_assert(EXPORT_PARSER_FLAGS == 6156);

void ExportNumber(std::string &out, int value) {
	out.append(std::to_string(value));
}

void Failed(const char *warning, const char *source) {
	common->Warning(warning, source);
	common->Printf("UI_GUI_EXPORT_END failed\n");
}

} // namespace

void RetainedUI_ExportLegacy(const kaCmdArgs &args) {
	if (args.Argc() != 3 || !ImportPath(args.Argv(1)) || !ImportHasPrefix(args.Argv(1), "guis/") ||
	    !ImportPath(args.Argv(2)) || !ImportHasPrefix(args.Argv(2), "ui-import/") ||
	    !ImportHasExtension(args.Argv(2), "json")) {
		common->Printf("usage: ui_exportLegacy <guis/source.gui> <ui-import/output.json>\n");
		return;
	}
	const std::string source = args.Argv(1);
	const std::string output = args.Argv(2);
	common->Printf("UI_GUI_EXPORT_BEGIN %s\n", source.c_str());

	// The length is asked first, so an oversized file is never read whole.
	const int length = fileSystem != nullptr ? fileSystem->ReadFile(source.c_str(), nullptr, nullptr) : -1;
	std::string bytes;
	bool readOk = false;
	if (length >= 0 && length <= MAX_SOURCE_BYTES) {
		void *buffer = nullptr;
		const int read = fileSystem->ReadFile(source.c_str(), &buffer, nullptr);
		// The size is tested again because the file may differ from the one measured. An empty
		// file passes, even with no buffer.
		if (read >= 0 && read <= MAX_SOURCE_BYTES && (buffer != nullptr || read == 0)) {
			// A failed copy is caught here so that control still reaches FreeFile.
			try {
				bytes.assign(static_cast<const char *>(buffer), static_cast<size_t>(read));
				readOk = true;
			} catch (const std::bad_alloc &) {
			}
		}
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
	}
	if (!readOk) {
		Failed("UI import: missing or oversized source %s", source.c_str());
		return;
	}

	std::string out;
	bool budgetOk = true;
	unsigned int count = 0;
	bool stoppedAtError = false;
	try {
		kaParser parser(EXPORT_PARSER_FLAGS);
		out.append("{\"format\":1,\"encoding\":\"byte-preserving-latin-1\",\"source\":");
		ImportString(out, source.data(), source.size());
		out.append(",\"source_bytes\":");
		ImportString(out, bytes.data(), bytes.size());
		out.append(",\"parser_flags\":6156,\"tokens\":[");
		// A source that cannot be loaded returns here, and the JSON begun in out is dropped
		// unwritten.
		if (!parser.LoadMemory(bytes.data(), static_cast<int>(bytes.size()), source.c_str())) {
			Failed("UI import: cannot preprocess %s", source.c_str());
			return;
		}
		kaToken token;
		for (;;) {
			if (!parser.ReadToken(&token)) {
				// ReadToken gives false both at the end of the source and on an error; HadError
				// tells the two apart.
				stoppedAtError = parser.HadError();
				break;
			}
			count++;
			// Checked before the token is appended: token 1000001 trips the count. The size seen
			// here is that of the earlier tokens, so it is tested once more after the loop.
			if (count > MAX_TOKENS || out.size() > MAX_OUTPUT_BYTES) {
				budgetOk = false;
				break;
			}
			if (count > 1) {
				out.push_back(',');
			}
			out.push_back('[');
			ExportNumber(out, token.type);
			out.push_back(',');
			ExportNumber(out, token.subtype);
			out.push_back(',');
			ExportNumber(out, token.line);
			out.push_back(',');
			ExportNumber(out, token.linesCrossed);
			out.push_back(',');
			// Asked for each token, since the parser's current file can change while it reads.
			const char *script = parser.GetCurrentFileName();
			ImportString(out, script, std::strlen(script));
			out.push_back(',');
			ImportString(out, token.c_str(), static_cast<size_t>(token.Length()));
			out.push_back(']');
		}
		out.append("]}");
	} catch (const std::bad_alloc &) {
		// Running out of memory is reported in the same way as running over the limits.
		budgetOk = false;
	}
	if (budgetOk && out.size() <= MAX_OUTPUT_BYTES && ImportWriteFile(output.c_str(), out)) {
		// The stream is kept as the parser gave it, but a reader must learn it was cut short.
		if (stoppedAtError) {
			common->Warning("UI import: %s stopped at a preprocessing error after %u tokens", source.c_str(), count);
		}
		common->Printf("UI_GUI_EXPORT_END exported %u %s\n", count, output.c_str());
		return;
	}
	Failed("UI import: token budget or output write failed for %s", source.c_str());
}

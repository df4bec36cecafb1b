// Reading the tokens of a large generated declaration file: lexing its text beside reading its
// compiled token file, both loaded through the file system as the engine loads them.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"

namespace {

// Files in memory, so the disk does not enter the comparison.
class MemoryFileSystem : public kaFileSystem {
public:
	kaFile *OpenFileRead(const char *name, bool, const char *) override {
		auto it = files.find(name);
		if (it == files.end()) {
			return nullptr;
		}
		const char *bytes = it->second.data();
		return new kaFile_Memory(name, bytes, static_cast<int>(it->second.size()));
	}
	kaFile *OpenFileWrite(const char *name, const char *) override {
		kaFile_Memory *f = new kaFile_Memory(name);
		writing[f] = name;
		return f;
	}
	kaFile *OpenExplicitFileRead(const char *name) override { return OpenFileRead(name, false, nullptr); }
	kaFile *OpenExplicitFileWrite(const char *name) override { return OpenFileWrite(name, nullptr); }
	void CloseFile(kaFile *f) override {
		auto it = writing.find(f);
		if (it != writing.end()) {
			const char *data = f->GetDataPtr();
			files[it->second] = data != nullptr ? std::string(data, static_cast<size_t>(f->Length())) : std::string();
			writing.erase(it);
		}
		delete f;
	}
	int ReadFile(const char *, void **buffer, int32_t *) override {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		return -1;
	}
	void FreeFile(void *) override {}
	const char *OSPathToRelativePath(const char *) override { return ""; }

	std::map<std::string, std::string> files;
	std::map<kaFile *, std::string> writing;
};

// About a megabyte of material-like declarations, the same shape the lexer benchmark reads.
std::string DeclarationText() {
	std::string text;
	char buf[512];
	for (int i = 0; text.size() < (1u << 20); i++) {
		std::snprintf(buf, sizeof(buf),
		              "// generated declaration %d\n"
		              "material textures/base_wall/panel_%04d\n"
		              "{\n"
		              "\tqer_editorimage \"textures/base_wall/panel_%04d_d.tga\"\n"
		              "\tsurfaceparm metal /* a comment */\n"
		              "\t{\n"
		              "\t\tblend diffusemap\n"
		              "\t\tmap textures/base_wall/panel_%04d_d.tga\n"
		              "\t\trgb %d.%03d\n"
		              "\t\ttranslate time * 0.%d , 0x%X\n"
		              "\t\tcolor ( %d %d.5 -%d 1 )\n"
		              "\t}\n"
		              "}\n",
		              i, i, i, i, i % 4, i % 1000, i % 9 + 1, i, i % 256, i % 100, i % 7);
		text += buf;
	}
	return text;
}

const int DECL_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_PATH_NAMES;

// The declaration file and its compiled form, made once.
MemoryFileSystem &Files() {
	static MemoryFileSystem fs;
	static bool made = false;
	if (!made) {
		made = true;
		kaLib::fileSystem = &fs;
		fs.files["decl.txt"] = DeclarationText();
		kaLexer compiler("decl.txt", DECL_FLAGS | LEXER_WRITE_BINARY);
		kaToken token;
		while (compiler.ReadToken(&token)) {
		}
	}
	kaLib::fileSystem = &fs;
	return fs;
}

void ReadAll(benchmark::State &state, int readerFlags) {
	MemoryFileSystem &fs = Files();
	const int64_t textBytes = static_cast<int64_t>(fs.files["decl.txt"].size());
	for (auto _ : state) {
		Lexer lexer("decl.txt", DECL_FLAGS | readerFlags);
		kaToken token;
		int count = 0;
		uint32_t sum = 0;
		while (lexer.ReadToken(&token)) {
			if (token.type == TOKEN_NUMBER) {
				sum += token.GetUnsignedIntValue();
			}
			count++;
		}
		benchmark::DoNotOptimize(count);
		benchmark::DoNotOptimize(sum);
	}
	// Counted against the text either way, so the two rates compare directly.
	state.SetBytesProcessed(state.iterations() * textBytes);
	state.counters["compiled_bytes"] = static_cast<double>(fs.files["decl.txtc"].size());
}

void TokenFile_LexText(benchmark::State &state) {
	ReadAll(state, 0);
}
BENCHMARK(TokenFile_LexText)->Unit(benchmark::kMillisecond);

void TokenFile_ReadCompiled(benchmark::State &state) {
	ReadAll(state, LEXER_READ_BINARY);
}
BENCHMARK(TokenFile_ReadCompiled)->Unit(benchmark::kMillisecond);

} // namespace

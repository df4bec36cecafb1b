#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Appends material-like declaration number i: a name, paths, strings, numbers, braces, comments.
inline void AppendDeclaration(std::string &text, int i) {
	char buf[512];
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

// The name declaration number i defines.
inline std::string DeclarationName(int i) {
	char buf[64];
	std::snprintf(buf, sizeof(buf), "textures/base_wall/panel_%04d", i);
	return buf;
}

// About a megabyte of such declarations. The lexer and token-file benchmarks read the same text,
// so their rates compare.
inline std::string DeclarationText() {
	std::string text;
	for (int i = 0; text.size() < (1u << 20); i++) {
		AppendDeclaration(text, i);
	}
	return text;
}

// What reading DeclarationText() must give: its number tokens (each declaration has seven: the rgb
// value, the time factor, the hex word and the four colour components, the minus sign being a
// token of its own) and the sum of their unsigned integer values.
inline void DeclarationNumbers(int &count, uint32_t &sum) {
	std::string text;
	count = 0;
	sum = 0;
	for (int i = 0; text.size() < (1u << 20); i++) {
		AppendDeclaration(text, i);
		count += 7;
		sum += static_cast<uint32_t>(i % 4 + 0 + i + i % 256 + i % 100 + i % 7 + 1);
	}
}

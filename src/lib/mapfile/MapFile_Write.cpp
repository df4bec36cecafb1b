#include "lib/mapfile/MapFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/framework/CVarSystem.h"
#include "engine/framework/DurableFile.h"
#include "lib/mapfile/MapFileHelpers.h"

/*
==============================================================
	Map writer
==============================================================
*/

namespace {

using mapFileHelpers::DeveloperSet;
using mapFileHelpers::PairValue;

void AppendFloat(kaStr &line, float value) {
	char buf[64];
	kaMapFile::FloatToText(value, buf, sizeof(buf));
	line.Append(buf);
}

void AppendInt(kaStr &line, int value) {
	char buf[16];
	snprintf(buf, sizeof(buf), "%d", value);
	line.Append(buf);
}

// The format has no escapes: a quote ends the text early and a line break splits a pair.
bool NeedsEscape(const char *text) {
	return strpbrk(text, "\"\r\n") != nullptr;
}

void WritePair(kaStr &out, const char *indent, const kaKeyValue &kv) {
	out.Append(indent);
	out.Append('"');
	out.Append(kv.Key().c_str());
	out.Append("\" \"");
	out.Append(kv.Value().c_str());
	out.Append("\"\n");
}

bool WriteText(kaFile *fp, const kaStr &text) {
	return fp->Write(text.c_str(), text.Length()) == text.Length();
}

// True when some text the entity would write cannot survive a read; warns with what it found.
bool EntityHasUnwritableText(const kaMapEntity &ent, int entityNum) {
	auto refuse = [&](const char *key) {
		kaLib::Warning("Refusing to write map: entity %d key '%s' holds a double quote or a line break", entityNum,
		               key);
		return true;
	};
	for (int i = 0; i < ent.epairs.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = ent.epairs.GetKeyVal(i);
		if (NeedsEscape(kv->Key().c_str()) || NeedsEscape(kv->Value().c_str())) {
			return refuse(kv->Key().c_str());
		}
	}
	for (int p = 0; p < ent.GetNumPrimitives(); p++) {
		const kaMapPrimitive *prim = ent.GetPrimitive(p);
		for (int i = 0; i < prim->epairs.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = prim->epairs.GetKeyVal(i);
			if (NeedsEscape(kv->Key().c_str()) || NeedsEscape(kv->Value().c_str())) {
				return refuse(kv->Key().c_str());
			}
		}
		if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
			for (int s = 0; s < brush->GetNumSides(); s++) {
				if (NeedsEscape(brush->GetSide(s)->GetMaterial())) {
					return refuse("material");
				}
			}
		} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
			if (NeedsEscape(static_cast<const kaMapPatch *>(prim)->GetMaterial())) {
				return refuse("material");
			}
		}
	}
	return false;
}

bool IsExportMarked(const kaMapEntity &ent) {
	return atoi(PairValue(ent.epairs, "export", "0")) != 0;
}

// The absolute form of an OS path, with its folder resolved by the OS (a relative name is taken
// from the working folder, as opening it would), as the durable writer wants it. Empty when the
// folder does not exist.
std::string AbsoluteOSPath(const kaStr &path) {
	std::string text = path.c_str();
	const std::size_t slash = text.rfind('/');
	std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash == 0 ? 1 : slash);
	const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
	char *resolved = realpath(folder.c_str(), nullptr);
	if (resolved == nullptr || leaf.empty()) {
		free(resolved);
		return std::string();
	}
	folder = resolved;
	free(resolved);
	return folder == "/" ? "/" + leaf : folder + "/" + leaf;
}

// Writes the bytes under the final name only once they are complete and on the disk, so a
// failed save never leaves a truncated map behind.
bool ReplaceFile(const kaStr &path, const kaFile_Memory &data, bool fromBasePath) {
	const char *bytes = data.GetDataPtr();
	const int length = const_cast<kaFile_Memory &>(data).Length();
	if (!fromBasePath) {
		// A unique staging name and a synced folder: nothing planted beside the map can redirect
		// the write, and a crash leaves the old map or the new one.
		const std::string target = AbsoluteOSPath(path);
		std::string error = "folder not found";
		if (target.empty() ||
		    !velmor::DurableReplaceDocumentExact(target, std::string(bytes != nullptr ? bytes : "", length), error)) {
			kaLib::Warning("Couldn't open %s: %s\n", path.c_str(), error.c_str());
			return false;
		}
		return true;
	}
	kaFileSystem *fs = kaLib::fileSystem;
	if (fs == nullptr) {
		return false;
	}
	kaStr staged = path;
	staged += ".tmp";
	static const char empty[1] = {0};
	if (fs->WriteFile(staged.c_str(), bytes != nullptr ? bytes : empty, length, "fs_cdpath") != length) {
		fs->RemoveFile(staged.c_str(), "fs_cdpath");
		return false;
	}
	if (!fs->PromoteFile(staged.c_str(), path.c_str(), "fs_cdpath")) {
		fs->RemoveFile(staged.c_str(), "fs_cdpath");
		return false;
	}
	return true;
}

} // namespace

int kaMapFile::FloatToText(float value, char *out, int size) {
	if (out == nullptr || size <= 0) {
		return 0;
	}
	int len = snprintf(out, size, "%.10f", static_cast<double>(value));
	if (len < 0 || len >= size) {
		out[0] = '\0';
		return 0;
	}
	if (strchr(out, '.') != nullptr) {
		while (len > 0 && out[len - 1] == '0') {
			len--;
		}
		if (len > 0 && out[len - 1] == '.') {
			len--;
		}
		out[len] = '\0';
	}
	return len;
}

bool kaMapBrush::Write(kaFile *fp, int primitiveNum, const kaVec3 &) const {
	kaStr out;
	out.Append("// primitive ");
	AppendInt(out, primitiveNum);
	out.Append("\n{\n brushDef3\n {\n");
	for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
		WritePair(out, "  ", *epairs.GetKeyVal(i));
	}
	for (int i = 0; i < sides.Num(); i++) {
		const kaMapBrushSide *side = sides[i];
		out.Append("  (");
		for (int k = 0; k < 4; k++) {
			out.Append(' ');
			AppendFloat(out, side->plane.ToFloatPtr()[k]);
		}
		out.Append(" ) (");
		for (int r = 0; r < 2; r++) {
			out.Append(" (");
			for (int k = 0; k < 3; k++) {
				out.Append(' ');
				AppendFloat(out, side->texMat[r][k]);
			}
			out.Append(" )");
		}
		out.Append(" ) \"");
		out.Append(side->material.c_str());
		out.Append("\"\n");
	}
	out.Append(" }\n}\n");
	WriteText(fp, out);
	return true;
}

bool kaMapPatch::Write(kaFile *fp, int primitiveNum, const kaVec3 &origin) const {
	kaStr out;
	out.Append("// primitive ");
	AppendInt(out, primitiveNum);
	out.Append(explicitSubdivisions ? "\n{\n patchDef3\n {\n" : "\n{\n patchDef2\n {\n");
	out.Append("  \"");
	out.Append(material.c_str());
	out.Append("\"\n  ( ");
	AppendInt(out, width);
	out.Append(' ');
	AppendInt(out, height);
	if (explicitSubdivisions) {
		out.Append(' ');
		AppendInt(out, horzSubdivisions);
		out.Append(' ');
		AppendInt(out, vertSubdivisions);
	}
	out.Append(" 0 0 0 )\n  (\n");
	// Only positions that had the origin taken off get it back (the world's never do); the
	// entity's current origin is used, so moving an entity moves its patches.
	const kaVec3 add = originSubtracted ? origin : vec3_origin;
	for (int i = 0; i < width; i++) {
		out.Append("   ( ");
		for (int j = 0; j < height; j++) {
			const kaDrawVert &v = verts[j * width + i];
			out.Append(" (");
			for (int k = 0; k < 3; k++) {
				out.Append(' ');
				// Adding a zero would turn a -0 into +0.
				AppendFloat(out, add[k] != 0.0f ? v.xyz[k] + add[k] : v.xyz[k]);
			}
			out.Append(' ');
			AppendFloat(out, v.st[0]);
			out.Append(' ');
			AppendFloat(out, v.st[1]);
			out.Append(" )");
		}
		out.Append(" )\n");
		WriteText(fp, out);
		out.Empty();
	}
	out.Append("  )\n }\n}\n");
	WriteText(fp, out);
	return true;
}

bool kaMapEntity::Write(kaFile *fp, int entityNum) const {
	kaStr out;
	out.Append("// entity ");
	AppendInt(out, entityNum);
	out.Append("\n{\n");
	for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
		WritePair(out, "", *epairs.GetKeyVal(i));
	}
	WriteText(fp, out);

	double o[3] = {0.0, 0.0, 0.0};
	sscanf(PairValue(epairs, "origin", ""), "%lf %lf %lf", &o[0], &o[1], &o[2]);
	const kaVec3 origin(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2]));

	for (int i = 0; i < primitives.Num(); i++) {
		const kaMapPrimitive *prim = primitives[i];
		switch (prim->GetType()) {
			case kaMapPrimitive::TYPE_BRUSH:
				static_cast<const kaMapBrush *>(prim)->Write(fp, i, origin);
				break;
			case kaMapPrimitive::TYPE_PATCH:
				static_cast<const kaMapPatch *>(prim)->Write(fp, i, origin);
				break;
			default:
				break;
		}
	}
	fp->Write("}\n", 2);
	return true;
}

bool kaMapFile::Write(const char *fileName_, const char *ext, bool fromBasePath, bool exportOnly) {
	kaStr qpath = fileName_ != nullptr ? fileName_ : "";
	qpath.SetFileExtension(ext);

	if (entReplaceActive) {
		kaLib::Warning("Refusing to write %s while a .ent replacement is active; reload the original .map for "
		               "editing first",
		               qpath.c_str());
		return false;
	}

	auto written = [&](const kaMapEntity &ent) {
		return !ent.fromEntityString && (!exportOnly || IsExportMarked(ent));
	};

	// Checked before anything is opened, so a refused save leaves the old file alone.
	for (int i = 0, num = 0; i < entities.Num(); i++) {
		if (!written(*entities[i])) {
			continue;
		}
		if (EntityHasUnwritableText(*entities[i], num)) {
			return false;
		}
		num++;
	}

	kaLib::Printf("writing %s...\n", qpath.c_str());

	kaFile_Memory mem(qpath.c_str());
	kaStr header = "Version ";
	AppendInt(header, 3);
	header.Append('\n');
	WriteText(&mem, header);

	bool sawFuncGroup = false;
	for (int i = 0, num = 0; i < entities.Num(); i++) {
		const kaMapEntity &ent = *entities[i];
		if (!written(ent)) {
			continue;
		}
		ent.Write(&mem, num++);
		if (!exportOnly && kaStr::Icmp(PairValue(ent.epairs, "classname", ""), "func_group") == 0) {
			sawFuncGroup = true;
		}
	}

	if (!ReplaceFile(qpath, mem, fromBasePath)) {
		if (fromBasePath) {
			kaLib::Warning("Couldn't open %s\n", qpath.c_str());
		}
		return false;
	}

	if (hasFuncGroups && !sawFuncGroup && DeveloperSet()) {
		kaLib::Warning("^5Did not find any ^2func_groups^0 during save, but there were ^2func_groups^0 found "
		               "during loading.  Was this intended?\n");
	}
	return true;
}

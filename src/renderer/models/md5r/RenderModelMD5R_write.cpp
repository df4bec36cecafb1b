/*
 * Turns loaded models, and the shared lists of a compiled world, into nested text blocks that the
 * model reader can parse back. WriteAll walks the linked list of live models, lets
 * CanWriteModelData turn away what would not survive the round trip, and hands the rest to
 * WriteFile. That writes under a staged name, promotes the result only once it is whole, and then
 * renews or removes the pre-tokenised companion. The block writers do little checking of their
 * own, so validation has to come first. They take the tab prefix of their keyword line and indent
 * the contents one step further.
 */
#include "renderer/models/md5r/RenderModelMD5R.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <unistd.h>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"

// The ".md5r" text writer, and the blocks a compiled world's packed companion is written with.

namespace {

// A null prefix counts as no indentation. The result owns its text, so a caller that passes
// c_str() on must keep the string in a local for as long as the pointer is used.
kaStr Deeper(const char *prefix) {
	kaStr deeper = prefix != nullptr ? prefix : "";
	deeper += '\t';
	return deeper;
}

// A name the reader gets back whole from between quotes: its lexer knows no escapes.
bool WritableName(const kaStr &name) {
	for (const char *c = name.c_str(); *c != '\0'; c++) {
		// The cast matters where char is signed: a byte above 0x7f, as in UTF-8 text, would
		// otherwise be negative, fall below 0x20 and get the name refused.
		if (*c == '"' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
			return false;
		}
	}
	return true;
}

// A count of zero or less passes, so a component with no written values cannot fail a buffer.
bool Finite(const float *values, int count) {
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

bool FiniteBounds(const kaBounds &bounds) {
	return Finite(bounds[0].ToFloatPtr(), 3) && Finite(bounds[1].ToFloatPtr(), 3);
}

// The data block is left out, and the buffer reads back as metadata only. A model's export refuses
// a buffer that is incomplete without being metadata only; a world's shared lists are written as
// they are, and lists shorter than the buffer must never be read past their end.
bool LeavesDataOut(const moMD5RVertexBufferDesc &vb) {
	return !R_MD5R_HasResolvedVertexPayload(vb, vb.loadVertexFormat);
}

// A swizzled position counts as three components whatever dimension the format states. The
// VertexFormat line and the vertex lines both start from this value, so that the declared and the
// written component counts agree.
int PositionDimension(const moMD5RVertexFormatDesc &format) {
	return format.positionSwizzled ? 3 : format.positionDimension;
}

// The components written of a position: its dimension, within the four a vertex holds.
int WrittenPositionComponents(const moMD5RVertexFormatDesc &format) {
	// A dimension of 3 stays 3, 6 becomes 4 and -1 becomes 0, which keeps the component index
	// inside the vertex.
	return std::max(0, std::min(PositionDimension(format), 4));
}

// Every float a buffer's vertex lines would hold is one the reader can read back.
bool FiniteVertexData(const moMD5RVertexBufferDesc &vb) {
	// This has to come before the loop: the lists of such a buffer may be shorter than
	// numVertices, and none of their values would be written anyway.
	if (LeavesDataOut(vb)) {
		return true;
	}
	// The tests below cover the same components, with the same limits, as the value loop in
	// WriteVertexBuffer; a float added there needs a test here. Blend indices and colours are
	// skipped because they are written as integers.
	const moMD5RVertexFormatDesc &f = vb.loadVertexFormat;
	for (int v = 0; v < vb.numVertices; v++) {
		if (f.hasPosition && !Finite(vb.positions[v].ToFloatPtr(), WrittenPositionComponents(f))) {
			return false;
		}
		if (f.hasBlendWeight && !Finite(vb.blendWeights[v].ToFloatPtr(), std::max(0, std::min(f.numBlendWeights, 4)))) {
			return false;
		}
		if ((f.hasNormal && !Finite(vb.normals[v].ToFloatPtr(), 3)) ||
		    (f.hasTangent && !Finite(vb.tangents[v].ToFloatPtr(), 3)) ||
		    (f.hasBinormal && !Finite(vb.binormals[v].ToFloatPtr(), 3)) ||
		    (f.hasPointSize && !std::isfinite(vb.pointSizes[v]))) {
			return false;
		}
		for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
			if (f.hasTexCoord[s] &&
			    !Finite(vb.texCoords[s][v].ToFloatPtr(), std::max(0, std::min(f.texCoordDimension[s], 4)))) {
				return false;
			}
		}
	}
	return true;
}

// The absolute transform of a joint as the file holds it: the rigid inverse of its inverse bind
// matrix, as translation and quaternion.
kaJointQuat AbsoluteJoint(const kaJointMat &inverse) {
	kaJointMat absolute;
	// The inverse of a rotation is its transpose, hence the swapped indices. This holds only for a
	// rigid matrix; scale or shear would give a wrong result.
	for (int row = 0; row < 3; row++) {
		for (int column = 0; column < 3; column++) {
			absolute(row, column) = inverse(column, row);
		}
	}
	// The new translation is the old one, rotated by the transpose and negated, so the rotation
	// part must already be filled in. With no rotation, an inverse bind translation of (0, 0, -5)
	// gives a joint at (0, 0, 5).
	for (int row = 0; row < 3; row++) {
		absolute(row, 3) = -(absolute(row, 0) * inverse(0, 3) + absolute(row, 1) * inverse(1, 3) +
		                     absolute(row, 2) * inverse(2, 3));
	}
	return absolute.ToJointQuat();
}

// Levels the reader makes by itself from the meshes' levels: at most three, at the default ranges,
// and as many as the meshes use. Any other set would read back differently and is written.
bool AreDefaultLevels(const moRenderModelMD5R &model) {
	const int count = model.levelsOfDetail.Num();
	// Besides ruling out longer sets, this keeps the loop below within the table of default
	// ranges.
	if (count > MD5R_NUM_DEFAULT_LOD_RANGES) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		if (model.levelsOfDetail[i].rangeEnd != MD5R_DefaultLODRanges[i]) {
			return false;
		}
	}
	// Starting at -1 makes a model whose meshes name no level need zero levels. With mesh levels
	// 0, 0 and 2 the highest is 2, so exactly three levels must be present; with only two or with
	// four the block is written out.
	int highest = -1;
	for (int i = 0; i < model.meshes.Num(); i++) {
		highest = std::max(highest, model.meshes[i].levelOfDetail);
	}
	return highest + 1 == count;
}

// True when the batch's shadow range is exactly what "ShadowVerts" reads back as.
bool ShortShadowForm(const moMD5RPrimBatch &batch) {
	const moMD5RGeometrySpec &shadow = batch.shadowGeometry;
	// The short form stores only the first vertex, so every other number must be one the reader
	// can restore. A silhouette range of 12 vertices needs a shadow range of 24, with both index
	// numbers and both extras at 0. The product is taken in 64 bits because doubling a large int
	// count could overflow.
	return shadow.firstIndex == 0 && shadow.numPrimitives == 0 && batch.hasSilTraceGeometry &&
	       batch.silTraceGeometry.numVertices > 0 &&
	       static_cast<int64_t>(shadow.numVertices) == 2 * static_cast<int64_t>(batch.silTraceGeometry.numVertices) &&
	       batch.shadowListExtra0 == 0 && batch.shadowListExtra1 == 0;
}

// Passes writes on to a file and remembers whether any was cut short (a full disk): a file missing
// part of its text must not replace the one before it.
class CheckedWrites : public kaFile {
public:
	// Holds a reference only: the wrapped file must outlive this object, and closing it remains
	// the caller's task.
	explicit CheckedWrites(kaFile &out) : out(out) {}
	int Write(const void *buffer, int length) override {
		const int written = out.Write(buffer, length);
		// Once false, the flag stays false, so later writes that succeed cannot hide an earlier
		// short one. It is meaningful only after the last write.
		complete = complete && written == length;
		return written;
	}
	bool complete = true;

private:
	kaFile &out;
};

// A quoted name on its own: the float formatter builds each line in a fixed buffer, which a name
// from a file could overflow half-way through the export.
void WriteQuoted(kaFile &file, const kaStr &name) {
	// Nothing is escaped here, so the name should have passed WritableName: a quote inside it
	// would end the string early for the reader.
	file.Write("\"", 1);
	file.Write(name.c_str(), name.Length());
	file.Write("\"", 1);
}

// "Keyword[ N ]" and a braced block of the list's items, each written one tab deeper.
template <typename T, typename WriteItem>
void WriteListBlock(kaFile &file, const char *keyword, const kaList<T> &list, const char *prefix, WriteItem writeItem) {
	// Kept in a local for the whole loop, since writeItem receives only a raw pointer into it. The
	// count in the header comes from the same list as the loop, so the two cannot disagree.
	const kaStr items = Deeper(prefix);
	file.WriteFloatString("%s%s[ %d ]\n", prefix, keyword, list.Num());
	file.WriteFloatString("%s{\n", prefix);
	for (int i = 0; i < list.Num(); i++) {
		writeItem(list[i], items.c_str());
	}
	file.WriteFloatString("%s}\n", prefix);
}

// Vertices come before indices, and the last number counts primitives, not indices: 24 vertices
// from 100 and 12 triangles from index 300 are written as "100 24 300 12".
void WriteRange(kaFile &file, const char *prefix, const char *keyword, const moMD5RGeometrySpec &range) {
	file.WriteFloatString("%s%s %d %d %d %d\n", prefix, keyword, range.firstVertex, range.numVertices, range.firstIndex,
	                      range.numPrimitives);
}

void WriteBoundsLine(kaFile &file, const char *prefix, const kaBounds &bounds) {
	file.WriteFloatString("%sBounds %f %f %f  %f %f %f\n", prefix, bounds[0].x, bounds[0].y, bounds[0].z, bounds[1].x,
	                      bounds[1].y, bounds[1].z);
}

} // namespace

/*
==============================================================
	Publishing an export
==============================================================
*/

kaFile *R_MD5R_OpenStagedExport(const char *fileName, kaStr &staged) {
	// Cleared first, so that staged is empty whenever null is returned and a caller cannot pick up
	// a name left from an earlier export.
	staged.Empty();
	if (fileSystem == nullptr || fileName == nullptr || fileName[0] == '\0') {
		return nullptr;
	}
	// The process id keeps two running programs that export the same model from writing into one
	// staged file. For process 812, "models/rock.md5r" is staged as "models/rock.md5r.812.tmp".
	staged = va("%s.%ld.tmp", fileName, static_cast<long>(getpid()));
	kaFile *file = fileSystem->OpenFileWrite(staged.c_str(), "fs_savepath");
	if (file == nullptr) {
		staged.Empty();
	}
	return file;
}

// Takes over the open file: unless it is null, it is closed on every path and must not be used
// afterwards. The caller passes in complete what it saw of its own writes. On failure the staged
// file is removed and false is returned.
bool R_MD5R_PublishStagedExport(kaFile *file, const kaStr &staged, const char *fileName, bool complete) {
	if (file == nullptr) {
		return false;
	}
	// Syncing needs the open handle, so it precedes the close. Its result counts as well, because
	// data can still fail to reach the disk after each write reported success.
	const bool synced = file->Sync();
	fileSystem->CloseFile(file);
	// The tests stop at the first failure, so promotion is tried only for a file that is complete
	// and synced. A failed promotion ends in the same cleanup.
	if (!complete || !synced || !fileSystem->PromoteFile(staged.c_str(), fileName, "fs_savepath")) {
		fileSystem->RemoveFile(staged.c_str(), "fs_savepath");
		return false;
	}
	return true;
}

// Expects the final name and belongs after the promotion, because the companion has to match the
// text that is now in place.
void R_MD5R_RefreshCompiledCompanion(const char *fileName, bool refreshBinary) {
	const char *systemPath = fileSystem->RelativePathToOSPath(fileName, "fs_savepath");
	const kaStr osPath = systemPath != nullptr ? systemPath : "";
	if (osPath.IsEmpty()) {
		// A file system without system paths has no pre-tokenised form to write or remove; a bare "c"
		// would name a file in the working folder.
		return;
	}
	if (refreshBinary) {
		kaLexer::WriteBinaryFile(osPath.c_str(), true);
	} else {
		// A stale pre-tokenised form would be read in place of the new text.
		const kaStr compiled = osPath + Lexer::sCompiledFileSuffix;
		fileSystem->RemoveExplicitFile(compiled.c_str());
	}
}

/*
==============================================================
	Export of the live models
==============================================================
*/

void moRenderModelMD5R::WriteAll(bool refreshBinary) {
	if (modelList == nullptr) {
		common->Printf("moRenderModelMD5R::WriteAll: no MD5R models are currently loaded\n");
		return;
	}
	int written = 0;
	int purgedCount = 0;
	int defaultedCount = 0;
	int unsupported = 0;
	for (const moRenderModelMD5R *model = modelList; model != nullptr; model = model->next) {
		kaStr reason;
		// The order decides how a model is counted: one that is both purged and defaulted adds
		// only to the purged count. Only models that pass the first two tests are inspected by
		// CanWriteModelData, whose reason goes into the warning.
		if (model->purged) {
			purgedCount++;
		} else if (model->defaulted || model->IsDefaultModel()) {
			defaultedCount++;
		} else if (!model->CanWriteModelData(reason)) {
			common->Warning("moRenderModelMD5R::WriteAll: skipping '%s': %s", model->Name(), reason.c_str());
			unsupported++;
		} else if (model->WriteFile(model->BuildExportFileName().c_str(), refreshBinary)) {
			written++;
		} else {
			// A failed write is counted as unsupported without another message, since WriteFile
			// has already warned.
			unsupported++;
		}
	}
	common->Printf("moRenderModelMD5R::WriteAll: wrote %d MD5R model(s)%s\n", written,
	               refreshBinary ? " and refreshed binary companions" : "");
	if (purgedCount > 0 || defaultedCount > 0 || unsupported > 0) {
		common->Printf("moRenderModelMD5R::WriteAll: skipped %d purged, %d defaulted, %d unsupported model(s)\n",
		               purgedCount, defaultedCount, unsupported);
	}
}

// Stops at the first obstacle and leaves its text in reason; on success reason is empty. List
// sizes are checked before values, because the later finiteness test indexes the vertex lists by
// numVertices.
bool moRenderModelMD5R::CanWriteModelData(kaStr &reason) const {
	reason.Empty();
	if (source == MD5R_SOURCE_PROC_WORLD) {
		reason = "proc-world MD5R data must be exported through kaRenderWorldLocal::WriteMD5R";
		return false;
	}
	if (defaulted || IsDefaultModel()) {
		reason = "the model defaulted during load";
		return false;
	}
	if (metadataOnly) {
		reason = "the packed buffers were only parsed as metadata";
		return false;
	}
	if (partiallyDecoded) {
		reason = "some packed geometry sections could not be decoded into canonical CPU data";
		return false;
	}
	const kaList<moMD5RVertexBufferDesc> &vbs = GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = GetIndexBuffers();
	for (int i = 0; i < vbs.Num(); i++) {
		const moMD5RVertexBufferDesc &vb = vbs[i];
		// Both conditions are needed. A buffer marked as metadata only whose data can be resolved
		// will have its values written, so it still goes through the size checks.
		if (vb.metadataOnly && LeavesDataOut(vb)) {
			continue;
		}
		const moMD5RVertexFormatDesc &f = vb.loadVertexFormat;
		const int n = vb.numVertices;
		// Pairs each component the format declares with the size of its list. With 500 vertices
		// and only 480 normals the model is refused; a component the format lacks is ignored,
		// whatever its list holds.
		const struct {
			bool present;
			int count;
			const char *name;
		} components[] = {
		    {f.hasPosition, vb.positions.Num(), "position"},
		    {f.hasBlendIndex, vb.blendIndices.Num(), "blend-index"},
		    {f.hasBlendWeight, vb.blendWeights.Num(), "blend-weight"},
		    {f.hasNormal, vb.normals.Num(), "normal"},
		    {f.hasTangent, vb.tangents.Num(), "tangent"},
		    {f.hasBinormal, vb.binormals.Num(), "binormal"},
		    {f.hasDiffuseColor, vb.diffuseColors.Num(), "diffuse-color"},
		    {f.hasSpecularColor, vb.specularColors.Num(), "specular-color"},
		    {f.hasPointSize, vb.pointSizes.Num(), "point-size"},
		};
		for (const auto &component : components) {
			if (component.present && component.count != n) {
				reason = va("vertex buffer %d %s data was not fully decoded", i, component.name);
				return false;
			}
		}
		for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
			if (f.hasTexCoord[s] && vb.texCoords[s].Num() != n) {
				reason = va("vertex buffer %d texcoord set %d was not fully decoded", i, s);
				return false;
			}
		}
	}
	for (int i = 0; i < ibs.Num(); i++) {
		// WriteIndexBuffer puts numIndices in the header but loops over the list, so unequal
		// counts would produce a block that contradicts its own header.
		if (ibs[i].indices.Num() != ibs[i].numIndices) {
			reason = va("index buffer %d was not fully decoded", i);
			return false;
		}
	}
	for (int m = 0; m < meshes.Num(); m++) {
		const moMD5RMesh &mesh = meshes[m];
		// A reference of -1 means no buffer; anything else must be a valid list position. With
		// three vertex buffers, -1 to 2 is accepted and 3 is refused.
		const int vertexRefs[3] = {mesh.silTraceVertexBuffer, mesh.drawVertexBuffer, mesh.shadowVertexBuffer};
		const int indexRefs[3] = {mesh.silTraceIndexBuffer, mesh.drawIndexBuffer, mesh.shadowIndexBuffer};
		for (int k = 0; k < 3; k++) {
			if (vertexRefs[k] < -1 || vertexRefs[k] >= vbs.Num() || indexRefs[k] < -1 || indexRefs[k] >= ibs.Num()) {
				reason = va("mesh %d references an invalid vertex or index buffer", m);
				return false;
			}
		}
		for (int b = 0; b < mesh.primBatches.Num(); b++) {
			const moMD5RPrimBatch &batch = mesh.primBatches[b];
			// The header of a palette states numTransforms while the lines come from the list:
			// four entries with a count of 6 would promise two lines that never follow.
			if (batch.transforms.Num() > 0 && batch.transforms.Num() != batch.numTransforms) {
				reason = va("mesh %d primitive batch %d has an incomplete transform palette", m, b);
				return false;
			}
		}
	}

	// What the reader could not read back: counts it refuses, names it cannot take whole, and
	// floats that would be written as "inf" or "nan".
	for (int i = 0; i < vbs.Num(); i++) {
		// Applies to metadata-only buffers too, although the size checks above skipped them: their
		// vertex count is still written.
		if (vbs[i].numVertices < 1) {
			reason = va("vertex buffer %d has no vertices", i);
			return false;
		}
		if (!FiniteVertexData(vbs[i])) {
			reason = va("vertex buffer %d holds a value that is not finite", i);
			return false;
		}
	}
	for (int i = 0; i < ibs.Num(); i++) {
		if (ibs[i].numIndices < 1) {
			reason = va("index buffer %d has no indices", i);
			return false;
		}
	}
	for (int j = 0; j < joints.Num(); j++) {
		if (!WritableName(joints[j].name)) {
			reason = va("joint %d has a name that cannot be written", j);
			return false;
		}
		// The matrices run parallel to the joints, and this test must come before the lookup
		// below, which would otherwise read past the end of the list.
		if (j >= skinSpaceToLocalMats.Num()) {
			reason = va("joint %d has no bind matrix", j);
			return false;
		}
		// The derived transform is tested, not the stored matrix, because the file's numbers come
		// from it and the arithmetic can overflow even on finite input.
		const kaJointQuat absolute = AbsoluteJoint(skinSpaceToLocalMats[j]);
		if (!Finite(absolute.q.ToFloatPtr(), 4) || !Finite(absolute.t.ToFloatPtr(), 3)) {
			reason = va("joint %d has a transform that is not finite", j);
			return false;
		}
	}
	for (int i = 0; i < levelsOfDetail.Num(); i++) {
		if (!std::isfinite(levelsOfDetail[i].rangeEnd)) {
			reason = va("level of detail %d has a range that is not finite", i);
			return false;
		}
	}
	for (int m = 0; m < meshes.Num(); m++) {
		if (!WritableName(meshes[m].materialName)) {
			reason = va("mesh %d has a material name that cannot be written", m);
			return false;
		}
		// Cleared bounds are exempt since WriteMesh leaves their line out. The model's own bounds
		// below get no such exemption, because WriteModel writes them unconditionally.
		if (!meshes[m].bounds.IsCleared() && !FiniteBounds(meshes[m].bounds)) {
			reason = va("mesh %d has bounds that are not finite", m);
			return false;
		}
	}
	if (!FiniteBounds(bounds)) {
		reason = "the model bounds are not finite";
		return false;
	}
	return true;
}

// "models/v1.2/rock.lwo.bak" becomes "models/v1.2/rock.md5r", or "models/v1.2/rock_static.md5r"
// for a static source.
kaStr moRenderModelMD5R::BuildExportFileName() const {
	kaStr exportName = Name();
	// Every extension goes, but only from the file's own name: a dot in a folder stays.
	const int slash = std::max(exportName.Last('/'), exportName.Last('\\'));
	const int dot = exportName.Find('.', slash + 1);
	if (dot >= 0) {
		exportName = exportName.Mid(0, dot);
	}
	// Without the suffix, a static "rock.lwo" and a model named "rock.md5r" would both export to
	// the same file.
	if (source == MD5R_SOURCE_STATIC) {
		exportName += "_static";
	}
	exportName += ".md5r";
	return exportName;
}

// Does not validate the model; WriteAll calls CanWriteModelData beforehand, and any other caller
// should do the same.
bool moRenderModelMD5R::WriteFile(const char *fileName, bool refreshBinary) const {
	// Written beside the final name and promoted whole: a write cut short keeps the earlier file.
	kaStr staged;
	kaFile *file = R_MD5R_OpenStagedExport(fileName, staged);
	if (file == nullptr) {
		common->Warning("moRenderModelMD5R::WriteFile: couldn't open '%s' for MD5R export from '%s'", fileName, Name());
		return false;
	}
	common->Printf("writing %s\n", fileName);
	// The model is written through the wrapper, but the file itself is what gets published.
	// Publishing closes it, so the wrapper may only be asked for its flag after that.
	CheckedWrites checked(*file);
	WriteModel(checked);
	if (!R_MD5R_PublishStagedExport(file, staged, fileName, checked.complete)) {
		common->Warning("moRenderModelMD5R::WriteFile: couldn't write '%s' for MD5R export from '%s'", fileName,
		                Name());
		return false;
	}
	// Reached only after a successful promotion. A failed export returns earlier and so leaves the
	// previous text together with its companion.
	R_MD5R_RefreshCompiledCompanion(fileName, refreshBinary);
	return true;
}

/*
==============================================================
	The model's blocks
==============================================================
*/

void moRenderModelMD5R::WriteModel(kaFile &file) const {
	// Joints, indices, edges and levels are left out when empty, whereas the vertex buffer and
	// mesh blocks appear even with a count of 0. Levels are also left out when the reader would
	// rebuild the same set from the meshes.
	file.WriteFloatString("MD5RVersion %d\n", 1);
	if (joints.Num() > 0) {
		WriteJoints(file, "");
	}
	WriteVertexBuffers(file, "");
	if (GetIndexBuffers().Num() > 0) {
		WriteIndexBuffers(file, "");
	}
	if (GetSilhouetteEdges().Num() > 0) {
		WriteSilhouetteEdges(file, "");
	}
	if (levelsOfDetail.Num() > 0 && !AreDefaultLevels(*this)) {
		WriteLevelsOfDetail(file, "");
	}
	WriteMeshes(file, "");
	WriteBoundsLine(file, "", bounds);
	if (hasSky) {
		file.WriteFloatString("HasSky\n");
	}
}

void moRenderModelMD5R::WriteJoints(kaFile &file, const char *prefix) const {
	const kaStr items = Deeper(prefix);
	file.WriteFloatString("%sJoint[ %d ]\n", prefix, joints.Num());
	file.WriteFloatString("%s{\n", prefix);
	for (int j = 0; j < joints.Num(); j++) {
		const kaMD5Joint &joint = joints[j];
		// The difference of the two pointers is the parent's index: a parent that is the third
		// joint gives 2, and a root gives -1. This is valid only while parent points into this
		// same list.
		const int parent = joint.parent != nullptr ? static_cast<int>(joint.parent - joints.Ptr()) : -1;
		// Used for a joint without a bind matrix, which is then written at the origin with no
		// rotation. CanWriteModelData refuses such a model, so this matters only when that check
		// was not made.
		kaJointMat identity = {};
		identity(0, 0) = identity(1, 1) = identity(2, 2) = 1.0f;
		const kaJointQuat absolute =
		    AbsoluteJoint(j < skinSpaceToLocalMats.Num() ? skinSpaceToLocalMats[j] : identity);
		// Only three components are written; the fourth of a unit quaternion follows from them up
		// to its sign. For example, (0, 0, 0.6) leaves 0.8.
		const kaCQuat rotation = absolute.q.ToCQuat();
		file.WriteFloatString("%s", items.c_str());
		WriteQuoted(file, joint.name);
		file.WriteFloatString(" %d  %f %f %f  %f %f %f\n", parent, absolute.t.x, absolute.t.y, absolute.t.z,
		                      rotation.x, rotation.y, rotation.z);
	}
	file.WriteFloatString("%s}\n", prefix);
}

void moRenderModelMD5R::WriteVertexBuffers(kaFile &file, const char *prefix) const {
	WriteSharedVertexBuffers(file, GetVertexBuffers(), prefix);
}

void moRenderModelMD5R::WriteIndexBuffers(kaFile &file, const char *prefix) const {
	WriteSharedIndexBuffers(file, GetIndexBuffers(), prefix);
}

void moRenderModelMD5R::WriteSilhouetteEdges(kaFile &file, const char *prefix) const {
	WriteSharedSilhouetteEdges(file, GetSilhouetteEdges(), prefix);
}

// A level is known by its position in the list, so the lines must keep the list's order.
void moRenderModelMD5R::WriteLevelsOfDetail(kaFile &file, const char *prefix) const {
	const kaStr items = Deeper(prefix);
	file.WriteFloatString("%sLevelOfDetail[ %d ]\n", prefix, levelsOfDetail.Num());
	file.WriteFloatString("%s{\n", prefix);
	for (int i = 0; i < levelsOfDetail.Num(); i++) {
		file.WriteFloatString("%s%f\n", items.c_str(), levelsOfDetail[i].rangeEnd);
	}
	file.WriteFloatString("%s}\n", prefix);
}

void moRenderModelMD5R::WriteMeshes(kaFile &file, const char *prefix) const {
	WriteListBlock(file, "Mesh", meshes, prefix,
	               [&file](const moMD5RMesh &mesh, const char *items) { WriteMesh(file, mesh, items); });
}

void moRenderModelMD5R::WriteMesh(kaFile &file, const moMD5RMesh &mesh, const char *prefix) {
	const kaStr items = Deeper(prefix);
	const kaStr batches = Deeper(items.c_str());
	const char *p = items.c_str();
	file.WriteFloatString("%sMesh\n", prefix);
	file.WriteFloatString("%s{\n", prefix);
	// A negative level means the mesh has none, and the line is left out.
	if (mesh.levelOfDetail >= 0) {
		file.WriteFloatString("%sLevelOfDetail %d\n", p, mesh.levelOfDetail);
	}
	file.WriteFloatString("%sMaterial ", p);
	WriteQuoted(file, mesh.materialName);
	file.WriteFloatString("\n");
	// The silhouette and draw pairs are written only when both halves exist.
	if (mesh.silTraceVertexBuffer >= 0 && mesh.silTraceIndexBuffer >= 0) {
		file.WriteFloatString("%sSilTraceBuffers %d %d\n", p, mesh.silTraceVertexBuffer, mesh.silTraceIndexBuffer);
	}
	if (mesh.drawVertexBuffer >= 0 && mesh.drawIndexBuffer >= 0) {
		file.WriteFloatString("%sDrawBuffers %d %d\n", p, mesh.drawVertexBuffer, mesh.drawIndexBuffer);
	}
	// Unlike the two pairs above, a shadow volume needs only its vertex buffer: the index
	// reference may be -1 and is written as such, for instance "ShadowVolumeBuffers 2 -1".
	if (mesh.shadowVertexBuffer >= 0) {
		file.WriteFloatString("%sShadowVolumeBuffers %d %d\n", p, mesh.shadowVertexBuffer, mesh.shadowIndexBuffer);
	}
	file.WriteFloatString("%sPrimBatch [ %d ]\n", p, mesh.primBatches.Num());
	file.WriteFloatString("%s{\n", p);
	for (int b = 0; b < mesh.primBatches.Num(); b++) {
		WritePrimBatch(file, mesh.primBatches[b], batches.c_str());
	}
	file.WriteFloatString("%s}\n", p);
	if (!mesh.bounds.IsCleared()) {
		WriteBoundsLine(file, p, mesh.bounds);
	}
	file.WriteFloatString("%s}\n", prefix);
}

// A batch names its vertices, indices and silhouette edges by position in the shared lists, so its
// numbers stay right only if those lists are written in unchanged order.
void moRenderModelMD5R::WritePrimBatch(kaFile &file, const moMD5RPrimBatch &batch, const char *prefix) {
	const kaStr items = Deeper(prefix);
	const kaStr values = Deeper(items.c_str());
	const char *p = items.c_str();
	file.WriteFloatString("%sPrimBatch\n", prefix);
	file.WriteFloatString("%s{\n", prefix);
	// An empty palette of size 0 is written too: left out, it would read back as size 1.
	if (batch.transforms.Num() > 0 || batch.numTransforms == 0) {
		file.WriteFloatString("%sTransform [ %d ]\n", p, batch.numTransforms);
		file.WriteFloatString("%s{\n", p);
		for (int t = 0; t < batch.transforms.Num(); t++) {
			file.WriteFloatString("%s%d\n", values.c_str(), batch.transforms[t]);
		}
		file.WriteFloatString("%s}\n", p);
	}
	if (batch.hasSilTraceGeometry) {
		WriteRange(file, p, "SilTraceIndexedTriList", batch.silTraceGeometry);
	}
	if (batch.hasDrawGeometry) {
		WriteRange(file, p, "DrawIndexedTriList", batch.drawGeometry);
	}
	if (batch.hasShadowGeometry) {
		const moMD5RGeometrySpec &shadow = batch.shadowGeometry;
		// The short line drops the vertex count, which the reader takes from the silhouette range
		// written above. The long form carries all four range numbers and both extras.
		if (ShortShadowForm(batch)) {
			file.WriteFloatString("%sShadowVerts %d\n", p, shadow.firstVertex);
		} else {
			file.WriteFloatString("%sShadowIndexedTriList %d %d %d %d %d %d\n", p, shadow.firstVertex,
			                      shadow.numVertices, shadow.firstIndex, shadow.numPrimitives, batch.shadowListExtra0,
			                      batch.shadowListExtra1);
		}
	}
	if (batch.numSilEdges > 0) {
		file.WriteFloatString("%sSilhouetteEdge %d %d\n", p, batch.firstSilEdge, batch.numSilEdges);
	}
	file.WriteFloatString("%s}\n", prefix);
}

// The lines hold bare numbers, so the reader can split them only by the VertexFormat block. The
// order of the components here must therefore stay the same as in WriteVertexFormat.
void moRenderModelMD5R::WriteVertexBuffer(kaFile &file, const moMD5RVertexBufferDesc &buffer, const char *prefix) {
	const kaStr items = Deeper(prefix);
	const kaStr valuesPrefix = Deeper(items.c_str());
	const char *p = items.c_str();
	const moMD5RVertexFormatDesc &f = buffer.loadVertexFormat;
	file.WriteFloatString("%sVertexBuffer\n", prefix);
	file.WriteFloatString("%s{\n", prefix);
	WriteVertexFormat(file, f, p);
	if (buffer.systemMemory) {
		file.WriteFloatString("%sSystemMemory\n", p);
	}
	// At least one memory keyword is always written: a buffer with neither flag gets VideoMemory,
	// and one with both flags gets both lines.
	if (buffer.videoMemory || !buffer.systemMemory) {
		file.WriteFloatString("%sVideoMemory\n", p);
	}
	file.WriteFloatString("%sVertex [ %d ]\n", p, buffer.numVertices);
	file.WriteFloatString("%s{\n", p);
	// When the data is left out, the header keeps the vertex count above an empty pair of braces.
	// The test also keeps the loop from indexing lists that are shorter than that count.
	if (!LeavesDataOut(buffer)) {
		const int dimension = WrittenPositionComponents(f);
		for (int v = 0; v < buffer.numVertices; v++) {
			file.WriteFloatString("%s", valuesPrefix.c_str());
			if (f.hasPosition) {
				for (int k = 0; k < dimension; k++) {
					file.WriteFloatString("%f ", buffer.positions[v][k]);
				}
			}
			if (f.hasBlendIndex) {
				file.WriteFloatString("%d ", static_cast<int>(buffer.blendIndices[v]));
			}
			if (f.hasBlendWeight) {
				// An implicit last weight is rebuilt by the reader.
				for (int k = 0; k < f.numBlendWeights && k < 4; k++) {
					file.WriteFloatString("%f ", buffer.blendWeights[v][k]);
				}
			}
			// The table fixes the order normal, tangent, binormal, matching the order of the
			// format lines.
			const struct {
				bool present;
				const kaList<kaVec3> *list;
			} vectors[] = {{f.hasNormal, &buffer.normals}, {f.hasTangent, &buffer.tangents},
			               {f.hasBinormal, &buffer.binormals}};
			for (const auto &vector : vectors) {
				if (vector.present) {
					const kaVec3 &value = (*vector.list)[v];
					file.WriteFloatString("%f %f %f ", value.x, value.y, value.z);
				}
			}
			// Colours go out as signed integers, so a 32-bit value with its top bit set prints as
			// negative: 0xff000000 becomes -16777216.
			if (f.hasDiffuseColor) {
				file.WriteFloatString("%d ", static_cast<int>(buffer.diffuseColors[v]));
			}
			if (f.hasSpecularColor) {
				file.WriteFloatString("%d ", static_cast<int>(buffer.specularColors[v]));
			}
			if (f.hasPointSize) {
				file.WriteFloatString("%f ", buffer.pointSizes[v]);
			}
			// Sets follow in ascending slot order, and unused slots leave no gap. With two
			// components in slot 0 and three in slot 2, each line ends in five floats, declared as
			// "TexCoord 2 0 Float" and "TexCoord 3 2 Float".
			for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
				if (f.hasTexCoord[s]) {
					for (int k = 0; k < f.texCoordDimension[s] && k < 4; k++) {
						file.WriteFloatString("%f ", buffer.texCoords[s][v][k]);
					}
				}
			}
			file.WriteFloatString("\n");
		}
	}
	file.WriteFloatString("%s}\n", p);
	file.WriteFloatString("%s}\n", prefix);
}

void moRenderModelMD5R::WriteVertexFormat(kaFile &file, const moMD5RVertexFormatDesc &format, const char *prefix) {
	const kaStr items = Deeper(prefix);
	const char *p = items.c_str();
	file.WriteFloatString("%sVertexFormat\n", prefix);
	file.WriteFloatString("%s{\n", prefix);
	// Canonical types only: the values are written decoded.
	if (format.hasPosition) {
		file.WriteFloatString("%sPosition %d Float\n", p, PositionDimension(format));
	}
	if (format.hasBlendIndex) {
		file.WriteFloatString("%sBlendIndex Int\n", p);
	}
	if (format.hasBlendWeight) {
		// The first number is how many weights each vertex line carries, up to four; the second is
		// the number of transforms they blend.
		file.WriteFloatString("%sBlendWeight %d %d Float\n", p, format.numBlendWeights, format.numBlendTransforms);
	}
	if (format.hasNormal) {
		file.WriteFloatString("%sNormal Float\n", p);
	}
	if (format.hasTangent) {
		file.WriteFloatString("%sTangent Float\n", p);
	}
	if (format.hasBinormal) {
		file.WriteFloatString("%sBinormal Float\n", p);
	}
	if (format.hasDiffuseColor) {
		file.WriteFloatString("%sDiffuseColor Int\n", p);
	}
	if (format.hasSpecularColor) {
		file.WriteFloatString("%sSpecularColor Int\n", p);
	}
	if (format.hasPointSize) {
		file.WriteFloatString("%sPointSize Float\n", p);
	}
	for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
		if (format.hasTexCoord[s]) {
			file.WriteFloatString("%sTexCoord %d %d Float\n", p, format.texCoordDimension[s], s);
		}
	}
	file.WriteFloatString("%s}\n", prefix);
}

void moRenderModelMD5R::WriteIndexBuffer(kaFile &file, const moMD5RIndexBufferDesc &buffer, const char *prefix) {
	const kaStr items = Deeper(prefix);
	const kaStr values = Deeper(items.c_str());
	const char *p = items.c_str();
	file.WriteFloatString("%sIndexBuffer\n", prefix);
	file.WriteFloatString("%s{\n", prefix);
	if (buffer.systemMemory) {
		file.WriteFloatString("%sSystemMemory\n", p);
	}
	if (buffer.videoMemory || !buffer.systemMemory) {
		file.WriteFloatString("%sVideoMemory\n", p);
	}
	// The depth is only recorded: the indices below are plain decimal numbers whatever it says.
	file.WriteFloatString("%sBitDepth %d\n", p, buffer.bitDepth);
	file.WriteFloatString("%sIndex [ %d ]\n", p, buffer.numIndices);
	file.WriteFloatString("%s{\n", p);
	for (int i = 0; i < buffer.indices.Num(); i++) {
		file.WriteFloatString("%s%d\n", values.c_str(), buffer.indices[i]);
	}
	file.WriteFloatString("%s}\n", p);
	file.WriteFloatString("%s}\n", prefix);
}

/*
==============================================================
	The list blocks, also a compiled world's shared lists
==============================================================
*/

void moRenderModelMD5R::WriteSharedVertexBuffers(kaFile &file, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
                                                 const char *prefix) {
	WriteListBlock(file, "VertexBuffer", vertexBuffers, prefix,
	               [&file](const moMD5RVertexBufferDesc &buffer, const char *items) {
		               WriteVertexBuffer(file, buffer, items);
	               });
}

void moRenderModelMD5R::WriteSharedIndexBuffers(kaFile &file, const kaList<moMD5RIndexBufferDesc> &indexBuffers,
                                                const char *prefix) {
	WriteListBlock(file, "IndexBuffer", indexBuffers, prefix,
	               [&file](const moMD5RIndexBufferDesc &buffer, const char *items) {
		               WriteIndexBuffer(file, buffer, items);
	               });
}

void moRenderModelMD5R::WriteSharedSilhouetteEdges(kaFile &file, const kaList<silEdge_t> &silEdges,
                                                   const char *prefix) {
	// An empty edge list writes nothing at all, while empty vertex and index lists still give a
	// block with a count of 0. WriteModel tests for this as well, but a direct caller may not.
	if (silEdges.Num() == 0) {
		return;
	}
	const kaStr items = Deeper(prefix);
	file.WriteFloatString("%sSilhouetteEdge[ %d ]\n", prefix, silEdges.Num());
	file.WriteFloatString("%s{\n", prefix);
	for (int i = 0; i < silEdges.Num(); i++) {
		const silEdge_t &edge = silEdges[i];
		file.WriteFloatString("%s%d %d %d %d\n", items.c_str(), edge.plane1, edge.plane2, edge.vert1, edge.vert2);
	}
	file.WriteFloatString("%s}\n", prefix);
}

// Leaves out the version line, joints, levels and buffer lists. The meshes still refer to buffers
// by index, so the lists must be written separately and in the same order. A model without meshes
// writes nothing, not even its bounds.
void moRenderModelMD5R::WriteSansBuffers(kaFile &file, const char *prefix) const {
	if (meshes.Num() == 0) {
		return;
	}
	WriteMeshes(file, prefix);
	WriteBoundsLine(file, prefix, bounds);
	if (hasSky) {
		file.WriteFloatString("%sHasSky\n", prefix);
	}
}

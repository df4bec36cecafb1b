/*
 * Writes a navigation file as text and reads the same text back into the lists of kaAASFileLocal.
 * Writing puts out a header, the settings and then one named, counted section per list; loading
 * checks the header, empties the object and hands each section, looked up by name, to its own
 * reader. The readers test a count against the length of the source, which Load keeps in
 * sourceLength while it runs, and record empty sections in dummySections. Once the whole text is
 * in, Load checks the references between the sections, then the depth of the tree, and only then
 * finishes the areas. Bad geometry or routing data makes the load fail, while bad tactical data is
 * dropped and the rest kept.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/text/LexerFactory.h"

/*
==============================================================
	Navigation files as text: the writer, the reader and its section readers.
==============================================================
*/

namespace {

// Mismatches are reported as warnings and the map goes on without the file.
const int AAS_LEXER_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES;

// Load compares MaxTreeDepth() with this. It has to stay in step with the stack the traces keep
// their path on: raised here alone, it would let in trees too deep for them.
const int AAS_MAX_TREE_DEPTH = 128;

// The eleven geometry and routing sections, in the order of aasDummySection_e, then the two
// tactical ones.
const char *const sectionNames[] = {
	"planes", "vertices", "edges", "edgeIndex", "faces", "faceIndex", "areas",
	"nodes", "portals", "portalIndex", "clusters", "featureIndex", "features",
};
// Thirteen names. Load uses a name's position in the table as the section number, and ParseIndex
// picks the name for its messages by enum value, so a name out of place would send a section to
// the wrong reader.
const int NUM_SECTION_NAMES = sizeof(sectionNames) / sizeof(sectionNames[0]);
// The tactical sections take the numbers after the enum, 11 and 12 in the table, so they have no
// entry in dummySections.
const int SECTION_FEATUREINDEX = AAS_DUMMY_SECTIONS;
const int SECTION_FEATURES = AAS_DUMMY_SECTIONS + 1;

const kaVec3 zeroVec(0.0f, 0.0f, 0.0f);

// Reads "number ( values... )"; the brackets are only reported when they are missing.
void ReadIntegers(Lexer &src, int *values, int count) {
	// The entry's own number is read and dropped: a record gets its index from its place in the
	// section. A first edge written as "7 ( 3 4 )" still becomes edge 0.
	src.ParseInt();
	src.ExpectTokenString("(");
	for (int i = 0; i < count; i++) {
		values[i] = src.ParseInt();
	}
	src.ExpectTokenString(")");
}

// The same with the brackets required.
bool ReadIntegersStrict(Lexer &src, int *values, int count) {
	// The leading entry number is dropped here too.
	src.ParseInt();
	if (!src.ExpectTokenString("(")) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		values[i] = src.ParseInt();
	}
	return src.ExpectTokenString(")");
}

bool ReadVector(Lexer &src, kaVec3 &v) {
	float f[3] = {0.0f, 0.0f, 0.0f};
	// The zeros above give v defined components even when the parse stops early; the caller learns
	// of the failure only through the result.
	const bool ok = src.Parse1DMatrix(3, f);
	v = kaVec3(f[0], f[1], f[2]);
	return ok;
}

// The game module declares it; unknown, it reads as false.
bool AllowOldAAS() {
	// Without a cvar system the answer is false as well, so Load then refuses an out of date file.
	return cvarSystem != nullptr && cvarSystem->GetCVarBool("ai_allowOldAAS");
}

// The length of one file as the lexer opens it, -1 when it cannot be opened.
int FileLength(const kaStr &fileName) {
	kaFile *f = kaLib::fileSystem->OpenFileRead(fileName.c_str());
	if (f == nullptr) {
		return -1;
	}
	const int64_t length = f->Length();
	kaLib::fileSystem->CloseFile(f);
	// A length that does not fit an int counts as unmeasurable, because sourceLength is an int.
	return length >= 0 && length < INT_MAX ? static_cast<int>(length) : -1;
}

// The length of the source a lexer made by the factory reads: the text or, when compiled files
// are read, the compiled form, whichever is longer. -1 when neither can be measured.
int SourceLength(const kaStr &fileName) {
	if (kaLib::fileSystem == nullptr) {
		return -1;
	}
	int length = FileLength(fileName);
	// Which of the two forms the lexer will pick is not known here, so the longer one counts. A
	// bound that is too large merely loosens the count check, while one that is too small would
	// refuse a good file.
	if (LexerFactory::GetReadBinary() != 0) {
		const int compiledLength = FileLength(fileName + Lexer::sCompiledFileSuffix);
		if (compiledLength > length) {
			length = compiledLength;
		}
	}
	return length;
}

bool Finite(float f) {
	return std::isfinite(f);
}

// Takes 64 bits so that callers can pass a negated or absolute value of any int: the lowest int,
// -2147483648, has no positive counterpart in 32 bits.
bool InRange(int64_t value, int64_t count) {
	return value >= 0 && value < count;
}

// The sum is formed in 64 bits and cannot wrap: first 2147483647 with num 1 gives 2147483648 and
// is refused. An empty range may start right at the end, so first 10, num 0 passes for a count of
// 10.
bool RangeInside(int64_t first, int64_t num, int64_t count) {
	return first >= 0 && num >= 0 && first + num <= count;
}

// With 5 planes, plane 3 passes, since its opposite is 2, but plane 4 fails, since its opposite
// would be 5. In effect the last plane of an odd count cannot be used.
bool PlanePairInside(int planeNum, int numPlanes) {
	// Reversed faces and the trace use the opposite plane n ^ 1 as well.
	return InRange(planeNum, numPlanes) && InRange(planeNum ^ 1, numPlanes);
}

// The first reference of the file that names nothing in its section, as a text, or empty. The
// queries and FinishAreas follow every one of them unchecked.
kaStr FirstBadReference(const kaAASFileLocal &file) {
	const int numPlanes = file.planeList.Num();
	const int numVertices = file.vertices.Num();
	const int numEdges = file.edges.Num();
	const int numEdgeIndex = file.edgeIndex.Num();
	const int numFaces = file.faces.Num();
	const int numFaceIndex = file.faceIndex.Num();
	const int numAreas = file.areas.Num();
	const int numNodes = file.nodes.Num();
	const int numPortals = file.portals.Num();
	const int numPortalIndex = file.portalIndex.Num();
	const int numClusters = file.clusters.Num();

	// A number that overflowed to infinity would spread through finishing and the queries, and
	// could not be written back.
	for (int i = 0; i < numPlanes; i++) {
		const kaPlane &p = file.planeList[i];
		if (!Finite(p.a) || !Finite(p.b) || !Finite(p.c) || !Finite(p.d)) {
			return va("plane %d is not finite", i);
		}
	}
	for (int i = 0; i < numVertices; i++) {
		const kaVec3 &v = file.vertices[i];
		if (!Finite(v.x) || !Finite(v.y) || !Finite(v.z)) {
			return va("vertex %d is not finite", i);
		}
	}
	for (int i = 0; i < numEdges; i++) {
		// Vertex numbers carry no sign, unlike the edge and face references below, so a negative
		// one is refused.
		for (int v : file.edges[i].vertexNum) {
			if (!InRange(v, numVertices)) {
				return va("edge %d names vertex %d of %d", i, v, numVertices);
			}
		}
	}
	for (int i = 0; i < numEdgeIndex; i++) {
		const int64_t e = file.edgeIndex[i];
		// The sign only gives the direction: -3 names edge 3, reversed. The value was widened
		// before llabs, so the lowest int is refused as 2147483648 instead of overflowing.
		if (!InRange(std::llabs(e), numEdges)) {
			return va("edge index entry %d names edge %d of %d", i, file.edgeIndex[i], numEdges);
		}
	}
	for (int i = 0; i < numFaces; i++) {
		const aasFace_s &face = file.faces[i];
		if (!PlanePairInside(face.planeNum, numPlanes)) {
			return va("face %d names plane %d or its opposite outside the %d planes", i, face.planeNum, numPlanes);
		}
		if (!RangeInside(face.firstEdge, face.numEdges, numEdgeIndex)) {
			return va("face %d's %d edges from %d run past the %d edge index entries", i, face.numEdges,
			          face.firstEdge, numEdgeIndex);
		}
		// Both sides must name an area, and 0 is accepted as the dummy. ParseFaces narrows these
		// to short, so a 40000 in the file arrives as -25536 and is refused here.
		if (!InRange(face.frontArea, numAreas) || !InRange(face.backArea, numAreas)) {
			return va("face %d names areas %d and %d of %d", i, face.frontArea, face.backArea, numAreas);
		}
	}
	for (int i = 0; i < numFaceIndex; i++) {
		const int64_t f = file.faceIndex[i];
		if (!InRange(std::llabs(f), numFaces)) {
			return va("face index entry %d names face %d of %d", i, file.faceIndex[i], numFaces);
		}
	}
	for (int i = 0; i < numAreas; i++) {
		const aasArea_s &area = file.areas[i];
		// The range is tested against faceIndex, not faces: an area refers to its faces through
		// that list, whose entries were checked just above.
		if (!RangeInside(area.firstFace, area.numFaces, numFaceIndex)) {
			return va("area %d's %d faces from %d run past the %d face index entries", i, area.numFaces,
			          area.firstFace, numFaceIndex);
		}
		// Cluster 0 is "none" (also in files without routing); a negative one is a portal.
		if (area.cluster > 0 && !InRange(area.cluster, numClusters)) {
			return va("area %d names cluster %d of %d", i, area.cluster, numClusters);
		}
		// An area with cluster -2 is portal 2, so portal 2 has to exist. The short is promoted to
		// int before the negation, which therefore cannot overflow.
		if (area.cluster < 0 && !InRange(-area.cluster, numPortals)) {
			return va("area %d names portal %d of %d", i, -area.cluster, numPortals);
		}
		for (const kaReachability *reach = area.reach; reach != nullptr; reach = reach->next) {
			if (!Finite(reach->start.x) || !Finite(reach->start.y) || !Finite(reach->start.z) ||
			    !Finite(reach->end.x) || !Finite(reach->end.y) || !Finite(reach->end.z)) {
				return va("area %d has a reachability whose points are not finite", i);
			}
			// The target area is not tested here because ParseAreas has already refused links to
			// areas outside the list.
			if (!InRange(reach->edgeNum, numEdges)) {
				return va("area %d has a reachability across edge %d of %d", i, reach->edgeNum, numEdges);
			}
		}
	}
	for (int i = 0; i < numNodes; i++) {
		const aasNode_s &node = file.nodes[i];
		if (!PlanePairInside(node.planeNum, numPlanes)) {
			return va("node %d names plane %d or its opposite outside the %d planes", i, node.planeNum, numPlanes);
		}
		// A child of 0 is solid space and passes both tests.
		for (int child : node.children) {
			if (child > 0 && !InRange(child, numNodes)) {
				return va("node %d names node %d of %d", i, child, numNodes);
			}
			// Widened before it is negated, since the lowest int cannot be negated as an int.
			if (child < 0 && !InRange(-static_cast<int64_t>(child), numAreas)) {
				return va("node %d names area %lld of %d", i, -static_cast<long long>(child), numAreas);
			}
		}
	}
	// A node met twice on the walk from the root would send the recursive and looping walks
	// over the tree round for ever.
	if (numNodes >= 2) {
		// The walk starts at node 1, so with fewer than two nodes there is nothing to walk. It
		// uses a stack of its own instead of recursion, so a long chain of nodes cannot exhaust
		// the call stack, and it runs before anything measures the depth.
		std::vector<char> visited(static_cast<size_t>(numNodes), 0);
		std::vector<int> stack;
		stack.push_back(1);
		while (!stack.empty()) {
			const int n = stack.back();
			stack.pop_back();
			// This catches shared children as well as loops. If both children of node 1 are node
			// 2, then 2 is pushed twice, and the second pop finds it visited. Since a visited node
			// ends the walk, it finishes even on a looping tree.
			if (visited[n]) {
				return va("node %d is reached twice from node 1", n);
			}
			visited[n] = 1;
			for (int child : file.nodes[n].children) {
				if (child > 0) {
					// The child can be used as an index into visited because the node loop above
					// has already checked its range.
					stack.push_back(child);
				}
			}
		}
	}
	for (int i = 0; i < numPortals; i++) {
		const aasPortal_s &portal = file.portals[i];
		if (!InRange(portal.areaNum, numAreas)) {
			return va("portal %d names area %d of %d", i, portal.areaNum, numAreas);
		}
		for (short cluster : portal.clusters) {
			// Here a negative number has no portal meaning, unlike in an area's cluster field, so
			// it is refused.
			if (!InRange(cluster, numClusters)) {
				return va("portal %d names cluster %d of %d", i, cluster, numClusters);
			}
		}
	}
	for (int i = 0; i < numPortalIndex; i++) {
		// Portal index entries have no sign convention either: the plain value must be a portal
		// number.
		if (!InRange(file.portalIndex[i], numPortals)) {
			return va("portal index entry %d names portal %d of %d", i, file.portalIndex[i], numPortals);
		}
	}
	for (int i = 0; i < numClusters; i++) {
		const aasCluster_s &cluster = file.clusters[i];
		if (!RangeInside(cluster.firstPortal, cluster.numPortals, numPortalIndex)) {
			return va("cluster %d's %d portals from %d run past the %d portal index entries", i, cluster.numPortals,
			          cluster.firstPortal, numPortalIndex);
		}
	}
	return kaStr();
}

} // namespace

// A key or value as the reader takes it back: strings are read without escapes up to the next
// double quote on the same line. True when something had to change.
bool AAS_WritableString(const kaStr &in, kaStr &out) {
	// Characters are replaced one for one, so the length stays the same: say "hi" becomes say
	// 'hi'. The result tells Reachability_Special_Write whether to warn.
	out = in;
	bool changed = false;
	for (int i = 0; i < out.Length(); i++) {
		char c = out[i];
		if (c == '"') {
			c = '\'';
		} else if (c == '\n' || c == '\r') {
			c = ' ';
		} else {
			continue;
		}
		out[i] = c;
		changed = true;
	}
	return changed;
}


/*
==============================================================
	Section counts
==============================================================
*/

// A count whose elements (tokensPerElement tokens of at least one byte each) would not fit in
// what is left of the source is refused before it sizes a list or drives a loop.
static bool CountFits(Lexer &src, int sourceLength, int count, int tokensPerElement, const char *what) {
	// An unknown length (-1) turns the check off. A count of zero or less passes because it drives
	// no loop; what it means is left to the section reader.
	if (sourceLength < 0 || count <= 0) {
		return true;
	}
	// Measured from where the lexer stands now, just after the count, so the bound tightens as the
	// file is read.
	const int64_t left = static_cast<int64_t>(sourceLength) - src.GetFileOffset();
	// Planes take 7 tokens each, so a count of 1000 needs at least 7000 bytes and is refused with
	// 6500 left. The product is formed in 64 bits, as a huge count would overflow an int.
	if (static_cast<int64_t>(count) * tokensPerElement <= left) {
		return true;
	}
	src.Error("%s count %d is more than the rest of the file can hold", what, count);
	return false;
}

/*
==============================================================
	Writing
==============================================================
*/

bool kaAASFileLocal::Reachability_Write(kaFile *fp, const kaReachability *reach) const {
	// Leaves the line open: Write ends it, or Reachability_Special_Write does when key-values
	// follow. The start area is not written, because the reader takes it from the area whose
	// braces hold the link.
	fp->WriteFloatString("\t\t%d %d (%f %f %f) (%f %f %f) %d %d", reach->travelType, reach->toAreaNum,
	                     reach->start.x, reach->start.y, reach->start.z, reach->end.x, reach->end.y, reach->end.z,
	                     reach->edgeNum, reach->travelTime);
	return true;
}

// Adds the key-values in braces behind a link that Reachability_Write has just put out. The first
// line break ends that link's line. Reachability_Special_Read reads pairs of strings until the
// closing brace.
bool kaAASFileLocal::Reachability_Special_Write(kaFile *fp, const kaReachability_Special *reach) const {
	fp->WriteFloatString("\n\t\t{\n");
	for (int i = 0; i < reach->dict.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = reach->dict.GetKeyVal(i);
		kaStr key;
		kaStr value;
		// The reader takes strings literally up to the next double quote on the line, so those
		// and line breaks would make the whole file unreadable.
		const bool keyChanged = AAS_WritableString(kv->Key(), key);
		const bool valueChanged = AAS_WritableString(kv->Value(), value);
		if (keyChanged || valueChanged) {
			common->Warning("AAS file '%s': special reachability key '%s' holds double quotes or line breaks, "
			                "written as single quotes and blanks", name.c_str(), key.c_str());
		}
		// Written apart from the format, which would cut long texts.
		fp->WriteFloatString("\t\t\t\"");
		fp->Write(key.c_str(), key.Length());
		fp->WriteFloatString("\" \"");
		fp->Write(value.c_str(), value.Length());
		fp->WriteFloatString("\"\n");
	}
	fp->WriteFloatString("\t\t}\n");
	return true;
}

// Takes over the given name and CRC before writing, so the object afterwards describes the file it
// was saved as. The order of values within a record must match the reader of that section, and it
// often differs from the order of the struct's fields.
bool kaAASFileLocal::Write(const kaStr &fileName, unsigned int mapFileCRC) {
	common->Printf("[Write AAS]\n");
	name = fileName;
	crc = mapFileCRC;

	kaFile *fp = fileSystem->OpenFileWrite(name.c_str(), Compiler_OutputBasePath());
	if (fp == nullptr) {
		common->Error("Error opening %s", name.c_str());
	}
	common->Printf("writing %s\n", fp->GetFullPath());

	// The current version goes out whatever version the data was loaded from. That fits the areas
	// section, which is written with all eight values, the form ParseAreas expects for anything
	// but 1.07.
	fp->WriteFloatString("%s \"%s\"\n\n", AAS_FILEID, AAS_FILEVERSION);
	fp->WriteFloatString("%u\n\n", mapFileCRC);

	fp->WriteFloatString("settings\n");
	settings.WriteToFile(fp);

	fp->WriteFloatString("planes %d {\n", planeList.Num());
	for (int i = 0; i < planeList.Num(); i++) {
		const kaPlane &p = planeList[i];
		// The fourth number is the distance, not the plane's d; ParsePlanes negates it again.
		fp->WriteFloatString("\t%d ( %f %f %f %f )\n", i, p.a, p.b, p.c, p.Dist());
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("vertices %d {\n", vertices.Num());
	for (int i = 0; i < vertices.Num(); i++) {
		const kaVec3 &v = vertices[i];
		fp->WriteFloatString("\t%d ( %f %f %f )\n", i, v.x, v.y, v.z);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("edges %d {\n", edges.Num());
	for (int i = 0; i < edges.Num(); i++) {
		fp->WriteFloatString("\t%d ( %d %d )\n", i, edges[i].vertexNum[0], edges[i].vertexNum[1]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("edgeIndex %d {\n", edgeIndex.Num());
	for (int i = 0; i < edgeIndex.Num(); i++) {
		fp->WriteFloatString("\t%d ( %d )\n", i, edgeIndex[i]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("faces %d {\n", faces.Num());
	for (int i = 0; i < faces.Num(); i++) {
		const aasFace_s &f = faces[i];
		// The areas come before the edge range, and firstEdge before numEdges; ParseFaces unpacks
		// its six values in this order.
		fp->WriteFloatString("\t%d ( %d %d %d %d %d %d )\n", i, f.planeNum, f.flags, f.frontArea, f.backArea,
		                     f.firstEdge, f.numEdges);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("faceIndex %d {\n", faceIndex.Num());
	for (int i = 0; i < faceIndex.Num(); i++) {
		fp->WriteFloatString("\t%d ( %d )\n", i, faceIndex[i]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("areas %d {\n", areas.Num());
	for (int i = 0; i < areas.Num(); i++) {
		const aasArea_s &a = areas[i];
		int numReach = 0;
		// The link count stands in front of the links in the text, so the list is walked once to
		// count and again to write.
		for (const kaReachability *reach = a.reach; reach != nullptr; reach = reach->next) {
			numReach++;
		}
		fp->WriteFloatString("\t%d ( %d %d %d %d %d %d %d %d ) %d {\n", i, a.flags, a.contents, a.firstFace,
		                     a.numFaces, a.cluster, a.clusterAreaNum, a.numFeatures, a.firstFeature, numReach);
		for (const kaReachability *reach = a.reach; reach != nullptr; reach = reach->next) {
			Reachability_Write(fp, reach);
			if (reach->travelType == TFL_SPECIAL) {
				Reachability_Special_Write(fp, static_cast<const kaReachability_Special *>(reach));
			}
			fp->WriteFloatString("\n");
		}
		fp->WriteFloatString("\t}\n");
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("nodes %d {\n", nodes.Num());
	for (int i = 0; i < nodes.Num(); i++) {
		const aasNode_s &n = nodes[i];
		fp->WriteFloatString("\t%d ( %d %d %d )\n", i, n.planeNum, n.children[0], n.children[1]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("portals %d {\n", portals.Num());
	for (int i = 0; i < portals.Num(); i++) {
		const aasPortal_s &p = portals[i];
		fp->WriteFloatString("\t%d ( %d %d %d %d %d )\n", i, p.areaNum, p.clusters[0], p.clusters[1],
		                     p.clusterAreaNums[0], p.clusterAreaNums[1]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("portalIndex %d {\n", portalIndex.Num());
	for (int i = 0; i < portalIndex.Num(); i++) {
		fp->WriteFloatString("\t%d ( %d )\n", i, portalIndex[i]);
	}
	fp->WriteFloatString("}\n");

	fp->WriteFloatString("clusters %d {\n", clusters.Num());
	for (int i = 0; i < clusters.Num(); i++) {
		const aasCluster_s &c = clusters[i];
		// The first portal goes before the number of portals, the reverse of the struct;
		// ParseClusters expects it so.
		fp->WriteFloatString("\t%d ( %d %d %d %d )\n", i, c.numAreas, c.numReachableAreas, c.firstPortal,
		                     c.numPortals);
	}
	fp->WriteFloatString("}\n");

	// Both tactical sections go out together or not at all. The reader does not require them, and
	// their absence does not affect the placeholder test in Load.
	if (features.Num() > 0) {
		fp->WriteFloatString("featureIndex %d {\n", featureIndex.Num());
		for (int i = 0; i < featureIndex.Num(); i++) {
			fp->WriteFloatString("\t%d ( %d )\n", i, featureIndex[i]);
		}
		fp->WriteFloatString("}\n");

		fp->WriteFloatString("features %d {\n", features.Num());
		for (int i = 0; i < features.Num(); i++) {
			const aasFeature_s &f = features[i];
			// Flags, extent and normal come before the position, and the pad byte is left out;
			// ParseFeatures sets it to 0.
			fp->WriteFloatString("\t%d ( %d %d %d %d %d %d %d )\n", i, f.flags, f.extent, f.normalX, f.normalY, f.x,
			                     f.y, f.z);
		}
		fp->WriteFloatString("}\n");
	}

	fileSystem->CloseFile(fp);
	common->Printf("done.\n");
	return true;
}

/*
==============================================================
	Reading
==============================================================
*/

bool kaAASFileLocal::Reachability_Read(Lexer &src, kaReachability *reach) {
	reach->travelType = src.ParseInt();
	reach->toAreaNum = static_cast<short>(src.ParseInt());
	bool ok = ReadVector(src, reach->start);
	// The read stands before "&& ok" so that the second vector is consumed even when the first one
	// failed; the other way round it would be skipped and the numbers after it misread.
	ok = ReadVector(src, reach->end) && ok;
	reach->edgeNum = src.ParseInt();
	reach->travelTime = static_cast<unsigned short>(src.ParseInt());
	return ok;
}

// Reads pairs of strings into the link's dictionary until the closing brace. Returns false when
// the source ends before that brace.
bool kaAASFileLocal::Reachability_Special_Read(Lexer &src, kaReachability_Special *reach) {
	src.ExpectTokenString("{");
	kaToken key;
	kaToken value;
	while (src.ReadToken(&key)) {
		if (key == "}") {
			return true;
		}
		src.ExpectTokenType(TOKEN_STRING, 0, &value);
		reach->dict.Set(key.c_str(), value.c_str());
	}
	return false;
}

// Reads the links of one area, starting at their count. The area must already be in the list,
// since its link heads and travel flags are set in place; a count of 0 is still followed by its
// pair of braces.
bool kaAASFileLocal::ParseReachabilities(Lexer &src, int areaNum) {
	const int numReach = src.ParseInt();
	// Each link is at least its fourteen tokens: a lying count would allocate links without end.
	if (!CountFits(src, sourceLength, numReach, 14, "reachability")) {
		return false;
	}
	src.ExpectTokenString("{");
	aasArea_s &area = areas[areaNum];
	area.reach = nullptr;
	area.reverseReach = nullptr;
	area.travelFlags = AreaContentsTravelFlags(areaNum);
	for (int j = 0; j < numReach; j++) {
		// The travel type, which decides the class to allocate, is itself part of the record. The
		// common fields are therefore read into a temporary first and copied once the right object
		// exists.
		kaReachability base;
		Reachability_Read(src, &base);
		std::unique_ptr<kaReachability> reach;
		if (base.travelType == TFL_SPECIAL) {
			std::unique_ptr<kaReachability_Special> special = std::make_unique<kaReachability_Special>();
			// The key-values follow directly on the common fields, so they must be read before the
			// next link is begun.
			Reachability_Special_Read(src, special.get());
			reach = std::move(special);
		} else {
			reach = std::make_unique<kaReachability>();
		}
		reach->CopyBase(base);
		// CopyBase leaves out the start area, so it is filled in from the enclosing area.
		reach->fromAreaNum = static_cast<short>(areaNum);
		reach->spare16 = 0;
		reach->spareLink = nullptr;
		// Each link goes to the head of the list, so links A, B, C in the file end up as C, B, A.
		// From the release on, the area owns the link, and DeleteReachabilities frees it.
		reach->next = area.reach;
		area.reach = reach.release();
	}
	src.ExpectTokenString("}");
	return true;
}

// The pattern of the section readers: take the count, check it against the source, make room, then
// read that many entries between braces. Seven tokens make a plane: its number, two brackets and
// four values.
bool kaAASFileLocal::ParsePlanes(Lexer &src) {
	const int numPlanes = src.ParseInt();
	if (!CountFits(src, sourceLength, numPlanes, 7, "planes")) {
		return false;
	}
	if (numPlanes <= 0) {
		planeList.Clear();
	} else {
		planeList.Resize(numPlanes);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numPlanes; i++) {
		src.ParseInt();
		float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		if (!src.Parse1DMatrix(4, v)) {
			return false;
		}
		// The file holds the distance and the constructor takes its negative: a plane written with
		// 64 as the last value gets -64 here.
		planeList.Append(kaPlane(v[0], v[1], v[2], -v[3]));
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	// Only a count of exactly 0 marks the section as a dummy. A negative count also leaves the
	// list empty but does not set the flag, so the file cannot pass as a placeholder in Load.
	dummySections[AAS_DUMMY_PLANES] = (numPlanes == 0);
	return true;
}

bool kaAASFileLocal::ParseVertices(Lexer &src) {
	const int numVertices = src.ParseInt();
	if (!CountFits(src, sourceLength, numVertices, 6, "vertices")) {
		return false;
	}
	if (numVertices <= 0) {
		vertices.Clear();
	} else {
		vertices.Resize(numVertices);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numVertices; i++) {
		src.ParseInt();
		kaVec3 v;
		if (!ReadVector(src, v)) {
			return false;
		}
		vertices.Append(v);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_VERTICES] = (numVertices == 0);
	return true;
}

bool kaAASFileLocal::ParseEdges(Lexer &src) {
	const int numEdges = src.ParseInt();
	// Five tokens: the entry number, two brackets and two vertex numbers.
	if (!CountFits(src, sourceLength, numEdges, 5, "edges")) {
		return false;
	}
	if (numEdges <= 0) {
		edges.Clear();
	} else {
		edges.Resize(numEdges);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numEdges; i++) {
		int v[2];
		ReadIntegers(src, v, 2);
		aasEdge_s edge;
		edge.vertexNum[0] = v[0];
		edge.vertexNum[1] = v[1];
		edges.Append(edge);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_EDGES] = (numEdges == 0);
	return true;
}

// Reads edgeIndex, faceIndex and portalIndex, which share one form. The section number selects
// both the name used in messages and the dummy flag to set, so it must belong to the list passed
// in.
bool kaAASFileLocal::ParseIndex(Lexer &src, kaList<int> &indexes, aasDummySection_e section) {
	const int numIndexes = src.ParseInt();
	if (!CountFits(src, sourceLength, numIndexes, 4, sectionNames[section])) {
		return false;
	}
	if (numIndexes <= 0) {
		indexes.Clear();
	} else {
		indexes.Resize(numIndexes);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numIndexes; i++) {
		int value;
		ReadIntegers(src, &value, 1);
		indexes.Append(value);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[section] = (numIndexes == 0);
	return true;
}

bool kaAASFileLocal::ParseFaces(Lexer &src) {
	const int numFaces = src.ParseInt();
	if (!CountFits(src, sourceLength, numFaces, 9, "faces")) {
		return false;
	}
	if (numFaces <= 0) {
		faces.Clear();
	} else {
		faces.Resize(numFaces);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numFaces; i++) {
		int v[6];
		ReadIntegers(src, v, 6);
		aasFace_s face;
		// The plane number is cut to 16 bits here; FirstBadReference checks the value after
		// narrowing, once the planes are known.
		face.planeNum = static_cast<unsigned short>(v[0]);
		face.flags = static_cast<unsigned short>(v[1]);
		face.frontArea = static_cast<short>(v[2]);
		face.backArea = static_cast<short>(v[3]);
		face.firstEdge = v[4];
		face.numEdges = v[5];
		faces.Append(face);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_FACES] = (numFaces == 0);
	return true;
}

bool kaAASFileLocal::ParseAreas(Lexer &src) {
	// Depends on Load having stored the version from the header before any section is read.
	const bool oldVersion = version.Icmp("1.07") == 0;
	// Version 1.07 areas lack the last two values, the feature count and the first feature. Since
	// v starts as zeros, such areas simply have no features. The minimum is then 12 tokens an area
	// instead of 14.
	const int numValues = oldVersion ? 6 : 8;
	const int numAreas = src.ParseInt();
	// number, brackets, the values, the link count and the links' braces
	if (!CountFits(src, sourceLength, numAreas, numValues + 6, "areas")) {
		return false;
	}
	if (numAreas <= 0) {
		areas.Clear();
	} else {
		areas.Resize(numAreas);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numAreas; i++) {
		int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
		ReadIntegers(src, v, numValues);
		aasArea_s area;
		area.flags = static_cast<unsigned short>(v[0]);
		area.contents = static_cast<unsigned short>(v[1]);
		area.firstFace = v[2];
		area.numFaces = v[3];
		area.cluster = static_cast<short>(v[4]);
		area.clusterAreaNum = static_cast<short>(v[5]);
		area.numFeatures = static_cast<unsigned short>(v[6]);
		area.firstFeature = static_cast<unsigned short>(v[7]);
		// Bounds, center and ceiling are not in the file. They get defined values here, and Load
		// calls FinishAreas after the checks.
		area.bounds = kaBounds(zeroVec, zeroVec);
		area.center = zeroVec;
		area.ceiling = 0.0f;
		area.travelFlags = 0;
		area.reach = nullptr;
		area.reverseReach = nullptr;
		area.spare = nullptr;
		// The area is appended before its links are read because ParseReachabilities writes into
		// the list entry. If reading fails midway, the links read so far already hang on an area
		// of this file and are freed with it.
		const int areaNum = areas.Append(area);
		if (!ParseReachabilities(src, areaNum)) {
			return false;
		}
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_AREAS] = (numAreas == 0);

	// Waits until all areas are in, as a link may lead to a later one: area 1 may link to area 5.
	// The reverse links are built only after every target has proved to be in range.
	for (int i = 0; i < areas.Num(); i++) {
		for (const kaReachability *reach = areas[i].reach; reach != nullptr; reach = reach->next) {
			if (reach->toAreaNum < 0 || reach->toAreaNum >= areas.Num()) {
				src.Error("area %d has a reachability to area %d of %d", i, reach->toAreaNum, areas.Num());
				return false;
			}
		}
	}
	LinkReversedReachability();
	return true;
}

// Appends to what the list already holds, without sizing or clearing it first. Load calls Clear()
// before the sections and refuses a second nodes section.
bool kaAASFileLocal::ParseNodes(Lexer &src) {
	const int numNodes = src.ParseInt();
	if (!CountFits(src, sourceLength, numNodes, 6, "nodes")) {
		return false;
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numNodes; i++) {
		int v[3];
		ReadIntegers(src, v, 3);
		aasNode_s node;
		node.planeNum = static_cast<unsigned short>(v[0]);
		// Children are kept as full ints with their sign, which tells nodes from areas;
		// FirstBadReference checks both kinds once all sections are read.
		node.children[0] = v[1];
		node.children[1] = v[2];
		nodes.Append(node);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_NODES] = (numNodes == 0);
	return true;
}

bool kaAASFileLocal::ParsePortals(Lexer &src) {
	const int numPortals = src.ParseInt();
	// Eight tokens: the entry number, two brackets and five values.
	if (!CountFits(src, sourceLength, numPortals, 8, "portals")) {
		return false;
	}
	if (numPortals <= 0) {
		portals.Clear();
	} else {
		portals.Resize(numPortals);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numPortals; i++) {
		int v[5];
		ReadIntegers(src, v, 5);
		aasPortal_s portal;
		portal.areaNum = static_cast<short>(v[0]);
		portal.clusters[0] = static_cast<short>(v[1]);
		portal.clusters[1] = static_cast<short>(v[2]);
		portal.clusterAreaNums[0] = static_cast<short>(v[3]);
		portal.clusterAreaNums[1] = static_cast<short>(v[4]);
		portal.spare = 0;
		portals.Append(portal);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_PORTALS] = (numPortals == 0);
	return true;
}

bool kaAASFileLocal::ParseClusters(Lexer &src) {
	const int numClusters = src.ParseInt();
	if (!CountFits(src, sourceLength, numClusters, 7, "clusters")) {
		return false;
	}
	if (numClusters <= 0) {
		clusters.Clear();
	} else {
		clusters.Resize(numClusters);
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < numClusters; i++) {
		int v[4];
		ReadIntegers(src, v, 4);
		aasCluster_s cluster;
		cluster.numAreas = v[0];
		cluster.numReachableAreas = v[1];
		// First portal, then number of portals, as Write puts them out.
		cluster.firstPortal = v[2];
		cluster.numPortals = v[3];
		clusters.Append(cluster);
	}
	if (!src.ExpectTokenString("}")) {
		return false;
	}
	dummySections[AAS_DUMMY_CLUSTERS] = (numClusters == 0);
	return true;
}

// Stricter than the geometry readers: a negative count or a missing bracket fails the section and
// with it the load. No dummy flag is set, as the tactical sections have none. Whether the entries
// point at real features is left to ValidateTactical, because the features may come later in the
// file.
bool kaAASFileLocal::ParseFeatureIndex(Lexer &src) {
	const int numIndexes = src.ParseInt();
	if (numIndexes < 0) {
		return false;
	}
	if (!CountFits(src, sourceLength, numIndexes, 4, "featureIndex")) {
		return false;
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	if (numIndexes == 0) {
		featureIndex.Clear();
	} else {
		featureIndex.Resize(numIndexes);
	}
	for (int i = 0; i < numIndexes; i++) {
		int value;
		if (!ReadIntegersStrict(src, &value, 1)) {
			return false;
		}
		featureIndex.Append(value);
	}
	return src.ExpectTokenString("}");
}

bool kaAASFileLocal::ParseFeatures(Lexer &src) {
	const int numFeatures = src.ParseInt();
	if (numFeatures < 0) {
		return false;
	}
	// Ten tokens: the entry number, two brackets and seven values.
	if (!CountFits(src, sourceLength, numFeatures, 10, "features")) {
		return false;
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	if (numFeatures == 0) {
		features.Clear();
	} else {
		features.Resize(numFeatures);
	}
	for (int i = 0; i < numFeatures; i++) {
		int v[7];
		if (!ReadIntegersStrict(src, v, 7)) {
			return false;
		}
		aasFeature_s feature;
		feature.flags = static_cast<unsigned short>(v[0]);
		feature.extent = static_cast<unsigned char>(v[1]);
		feature.normalX = static_cast<unsigned char>(v[2]);
		feature.normalY = static_cast<unsigned char>(v[3]);
		feature.x = static_cast<short>(v[4]);
		feature.y = static_cast<short>(v[5]);
		feature.z = static_cast<short>(v[6]);
		feature.pad = 0;
		features.Append(feature);
	}
	return src.ExpectTokenString("}");
}

// Checks both steps from an area to its features: the area's range in featureIndex, and each entry
// there against features. Unlike FirstBadReference, a failure here costs only the tactical data,
// and the map keeps its navigation.
bool kaAASFileLocal::ValidateTactical() {
	kaStr detail;
	for (int i = 0; i < featureIndex.Num(); i++) {
		if (featureIndex[i] < 0 || featureIndex[i] >= features.Num()) {
			detail = va("feature index %d points outside the features", i);
			break;
		}
	}
	if (detail.IsEmpty()) {
		for (int i = 0; i < areas.Num(); i++) {
			const aasArea_s &area = areas[i];
			// An area without features is skipped whatever its firstFeature says. The two unsigned
			// shorts are added as ints, so 65535 + 10 gives 65545 and does not wrap round to a
			// small number.
			if (area.numFeatures != 0 && area.firstFeature + area.numFeatures > featureIndex.Num()) {
				detail = va("area %d's features run past the feature index", i);
				break;
			}
		}
	}
	if (detail.IsEmpty()) {
		return true;
	}
	common->Warning("%s: %s; its tactical features are ignored", name.c_str(), detail.c_str());
	ClearTactical();
	return false;
}

// Reads a whole file into this object. On false the object may be partly filled, which is why
// LoadAAS deletes it. The crc member takes the caller's value, not the one found in the file.
bool kaAASFileLocal::Load(const kaStr &fileName, unsigned int mapFileCRC) {
	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(AAS_LEXER_FLAGS));

	name = fileName;
	crc = mapFileCRC;
	common->Printf("[Load AAS]\n");
	common->Printf("loading %s\n", name.c_str());

	if (!src->LoadFile(name.c_str())) {
		return false;
	}
	// The bound holds for this source only: readers called on their own have none.
	struct LengthScope {
		// In the body, length is the parameter, which refers to the same int as the member, so the
		// assignment sets sourceLength. The destructor puts -1 back on every way out, early
		// returns and unwinding errors included.
		explicit LengthScope(int &length, int value) : length(length) { length = value; }
		~LengthScope() { length = -1; }
		int &length;
	} lengthScope(sourceLength, SourceLength(name));

	if (console != nullptr) {
		// Drops the mark an earlier load may have left; it is set again below if this file's CRC
		// does not match.
		console->SetAASFileOutOfDate(false);
	}

	if (!src->ExpectTokenString(AAS_FILEID)) {
		common->Warning("Not an AAS file: '%s'", name.c_str());
		return false;
	}

	kaToken token;
	if (!src->ReadToken(&token)) {
		common->Warning("AAS file '%s' has no version", name.c_str());
		return false;
	}
	version = token;
	// Another version only brings a warning and reading goes on; the stored version then decides
	// how ParseAreas reads its records.
	if (token != AAS_FILEVERSION) {
		common->Warning("AAS file '%s' has version %s instead of %s", name.c_str(), token.c_str(), AAS_FILEVERSION);
	}

	if (!src->ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
		common->Warning("AAS file '%s' has no map file CRC", name.c_str());
		return false;
	}
	const unsigned int fileCRC = token.GetUnsignedIntValue();
	// A caller that passes 0 skips the comparison and gets the file whatever map CRC it carries.
	if (mapFileCRC != 0 && fileCRC != mapFileCRC) {
		common->Warning("AAS file '%s' is out of date", name.c_str());
		if (console != nullptr) {
			console->SetAASFileOutOfDate(true);
		}
		if (!AllowOldAAS()) {
			return false;
		}
		common->Warning("Using out of date AAS file anyway.");
	}

	// Clear leaves the areas' links alone; a file loaded over another would lose them.
	DeleteReachabilities();
	Clear();

	// A second occurrence of a section has no settled meaning, and a shorter one would drop
	// areas with their links.
	bool seen[NUM_SECTION_NAMES] = {};
	while (src->ReadToken(&token)) {
		if (token == "settings") {
			// The settings are not in sectionNames, so neither the repeat check nor the dummy
			// flags apply to them.
			if (!settings.FromParser(*src)) {
				return false;
			}
			continue;
		}
		int section = 0;
		// Sections are found by name, so they may come in any order; that is why references
		// between them are checked only after this loop.
		while (section < NUM_SECTION_NAMES && token != sectionNames[section]) {
			section++;
		}
		if (section == NUM_SECTION_NAMES) {
			src->Error("kaAASFileLocal::Load: bad token \"%s\"", token.c_str());
			return false;
		}
		if (seen[section]) {
			src->Error("kaAASFileLocal::Load: section \"%s\" appears twice", token.c_str());
			return false;
		}
		seen[section] = true;
		bool ok = false;
		switch (section) {
		case AAS_DUMMY_PLANES: ok = ParsePlanes(*src); break;
		case AAS_DUMMY_VERTICES: ok = ParseVertices(*src); break;
		case AAS_DUMMY_EDGES: ok = ParseEdges(*src); break;
		case AAS_DUMMY_EDGEINDEX: ok = ParseIndex(*src, edgeIndex, AAS_DUMMY_EDGEINDEX); break;
		case AAS_DUMMY_FACES: ok = ParseFaces(*src); break;
		case AAS_DUMMY_FACEINDEX: ok = ParseIndex(*src, faceIndex, AAS_DUMMY_FACEINDEX); break;
		case AAS_DUMMY_AREAS: ok = ParseAreas(*src); break;
		case AAS_DUMMY_NODES: ok = ParseNodes(*src); break;
		case AAS_DUMMY_PORTALS: ok = ParsePortals(*src); break;
		case AAS_DUMMY_PORTALINDEX: ok = ParseIndex(*src, portalIndex, AAS_DUMMY_PORTALINDEX); break;
		case AAS_DUMMY_CLUSTERS: ok = ParseClusters(*src); break;
		case SECTION_FEATUREINDEX: ok = ParseFeatureIndex(*src); break;
		case SECTION_FEATURES: ok = ParseFeatures(*src); break;
		default: break;
		}
		if (!ok) {
			return false;
		}
	}

	bool placeholder = true;
	// A placeholder is a file in which all eleven geometry and routing sections are present with a
	// count of 0. A single section with entries makes it an ordinary file, which must then have
	// vertices, edges and faces.
	for (bool dummy : dummySections) {
		placeholder = placeholder && dummy;
	}
	// Finishing the areas would follow them into the missing geometry.
	if (!placeholder && (vertices.Num() == 0 || edges.Num() == 0 || faces.Num() == 0)) {
		common->Warning("error loading %s (invalid data).", name.c_str());
		return false;
	}
	// Finishing the areas and every query follow these references unchecked.
	const kaStr badReference = FirstBadReference(*this);
	if (!badReference.IsEmpty()) {
		common->Warning("AAS file '%s' is inconsistent: %s", name.c_str(), badReference.c_str());
		return false;
	}

	// Every trace, the load's own in finishing the areas first, keeps its path on a stack of this
	// depth: a deeper tree is refused before it is walked, and the map runs without navigation.
	if (!placeholder) {
		// Has to come after FirstBadReference, which has ruled out loops and children outside the
		// list. A depth of exactly 128 is accepted and 129 is refused.
		const int depth = MaxTreeDepth();
		if (depth > AAS_MAX_TREE_DEPTH) {
			src->Error("kaAASFileLocal::Load: tree depth = %d", depth);
			return false;
		}
	}

	FinishAreas();
	// The result is ignored on purpose: without usable tactical data the file still counts as
	// loaded.
	ValidateTactical();

	if (placeholder) {
		// A placeholder counts as a successful load, though it holds no geometry; it just skips
		// the closing message.
		return true;
	}
	common->Printf("done.\n");
	return true;
}

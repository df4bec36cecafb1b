#pragma once

#include "collision/aas/AASFile.h"

class kaToken;

/*
==============================================================
	The navigation file the engine builds, reads, writes and queries.
==============================================================
*/

class kaAASFileLocal : public kaAASFile {
public:
	kaAASFileLocal();
	~kaAASFileLocal() override;

	// queries (AASFile_sample.cpp)
	kaVec3 EdgeCenter(int edgeNum) const override;
	kaVec3 FaceCenter(int faceNum) const override;
	kaVec3 AreaCenter(int areaNum) const override;
	kaBounds EdgeBounds(int edgeNum) const override;
	kaBounds FaceBounds(int faceNum) const override;
	kaBounds AreaBounds(int areaNum) const override;
	int PointAreaNum(const kaVec3 &origin) const override;
	int PointReachableAreaNum(const kaVec3 &origin, const kaBounds &searchBounds, const int areaFlags,
	                          const int excludeTravelFlags) const override;
	int BoundsReachableAreaNum(const kaBounds &bounds, const int areaFlags, const int excludeTravelFlags) const override;
	int PushPointIntoAreaNum(int areaNum, kaVec3 &point) const override;
	bool Trace(aasTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const override;
	// statistics (AASFile_optimize.cpp)
	void PrintInfo() const override;
	void ClearTactical() override;

	// reading and writing (AASFile_io.cpp)
	bool Load(const kaStr &fileName, unsigned int mapFileCRC);
	bool Write(const kaStr &fileName, unsigned int mapFileCRC);

	// upkeep and statistics (AASFile_optimize.cpp)
	int MemorySize() const;
	void Clear();
	void DeleteReachabilities();
	void DeleteClusters();
	void LinkReversedReachability();
	void Optimize();
	int NumReachabilities() const;
	void ReportRoutingEfficiency() const;
	int MaxTreeDepth() const;

	// queries that are not slots (AASFile_sample.cpp)
	int AreaContentsTravelFlags(int areaNum) const;
	kaVec3 AreaReachableGoal(int areaNum) const;
	void FinishAreas();

	kaStr version;
	// Bytes of the source Load is reading (-1: no bound). Every element of a section takes at
	// least one byte per token, so a count the rest of the source cannot hold is refused before
	// it sets a capacity.
	int sourceLength = -1;

	// the reader's sections (AASFile_io.cpp)
	bool ParseIndex(Lexer &src, kaList<int> &indexes, aasDummySection_e section);
	bool ParsePlanes(Lexer &src);
	bool ParseVertices(Lexer &src);
	bool ParseEdges(Lexer &src);
	bool ParseFaces(Lexer &src);
	bool ParseReachabilities(Lexer &src, int areaNum);
	bool ParseAreas(Lexer &src);
	bool ParseNodes(Lexer &src);
	bool ParsePortals(Lexer &src);
	bool ParseClusters(Lexer &src);
	bool ParseFeatureIndex(Lexer &src);
	bool ParseFeatures(Lexer &src);
	bool ValidateTactical();

	bool Reachability_Write(kaFile *fp, const kaReachability *reach) const;
	bool Reachability_Read(Lexer &src, kaReachability *reach);
	bool Reachability_Special_Write(kaFile *fp, const kaReachability_Special *reach) const;
	bool Reachability_Special_Read(Lexer &src, kaReachability_Special *reach);
};

class kaAASFileManagerLocal : public kaAASFileManager {
public:
	~kaAASFileManagerLocal() override {}
	kaAASFile *LoadAAS(const char *fileName, unsigned int mapFileCRC) override;
	void FreeAAS(kaAASFile *file) override;
};

extern kaAASFileManagerLocal AASFileManagerLocal;

// A text for a quoted string of a navigation file, which the reader takes without escapes up to
// the next quote on the line: quotes become '\'' and line breaks blanks. True when it changed.
bool AAS_WritableString(const kaStr &in, kaStr &out);

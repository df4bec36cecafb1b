//Maya ASCII 2008 scene
//Name: pillar.ma
requires maya "2008";
currentUnit -l centimeter -a degree -t film;
createNode transform -n "pillarRoot";
	setAttr ".r" -type "double3" 0 45 0 ;
createNode transform -n "pillar" -p "pillarRoot";
	setAttr ".t" -type "double3" 0 0 0 ;
	setAttr ".s" -type "double3" 1 1.25 1 ;
createNode mesh -n "pillarShape" -p "pillar";
	setAttr -k off ".v";
	setAttr ".uvst[0].uvsn" -type "string" "map1";
	setAttr -s 4 ".uvst[0].uvsp[0:3]" -type "float2" 0 0 1 0 1 1 0 1;
	setAttr -s 2 ".clr[0:1]" 1 1 1 1 0.75 0.5 0.25 1;
	setAttr -s 8 ".pt[6:7]" -type "float3" 0 0 2 0 0 2;
	setAttr -s 8 ".vt[0:7]" -8 0 -8  8 0 -8  -8 64 -8  8 64 -8  -8 0 8  8 0 8  -8 64 8  8 64 8;
	setAttr -s 18 ".ed[0:17]" 0 4 0  4 6 0  6 0 0  6 2 0  2 0 0  3 7 0  7 5 0  5 3 0  5 1 0  1 3 0  0 1 0  5 0 0  5 4 0  6 7 0  3 6 0  3 2 0  3 0 0  6 5 0;
	setAttr -s 36 ".n[0:35]" -type "float3" -1 0 0  -1 0 0  -1 0 0  -1 0 0  -1 0 0  -1 0 0  1 0 0  1 0 0  1 0 0  1 0 0  1 0 0  1 0 0  0 -1 0  0 -1 0  0 -1 0  0 -1 0  0 -1 0  0 -1 0  0 1 0  0 1 0  0 1 0  0 1 0  0 1 0  0 1 0  0 0 -1  0 0 -1  0 0 -1  0 0 -1  0 0 -1  0 0 -1  0 0 1  0 0 1  0 0 1  0 0 1  0 0 1  0 0 1;
	setAttr -s 12 ".fc[0:11]" -type "polyFaces" 
		f 3 0 1 2
		mu 0 3 0 1 2
		f 3 -3 3 4
		mu 0 3 0 2 3
		f 3 5 6 7
		mu 0 3 0 1 2
		f 3 -8 8 9
		mu 0 3 0 2 3
		f 3 10 -9 11
		mu 0 3 0 1 2
		fc 3 1 1 0
		f 3 -12 12 -1
		mu 0 3 0 2 3
		fc 3 1 1 0
		f 3 13 -6 14
		mu 0 3 0 1 2
		fc 3 1 1 0
		f 3 -15 15 -4
		mu 0 3 0 2 3
		fc 3 1 1 0
		f 3 -5 -16 16
		mu 0 3 0 1 2
		f 3 -17 -10 -11
		mu 0 3 0 2 3
		f 3 -7 -14 17
		mu 0 3 0 1 2
		f 3 -18 -2 -13
		mu 0 3 0 2 3;
	setAttr ".cd" -type "dataPolyComponent" Index_Data Edge 0 ;
createNode lambert -n "pillarMat";
createNode shadingEngine -n "pillarSG";
	setAttr ".ihi" 0;
createNode file -n "pillarTex";
	setAttr ".ftn" -type "string" "C:/velmor/tzbase/models/demo/crate.tga";
connectAttr "pillarTex.oc" "pillarMat.c";
connectAttr "pillarMat.oc" "pillarSG.ss";
connectAttr "pillarShape.iog" "pillarSG.dsm" -na;
select -ne :time1;
// End of pillar.ma

!!ARBfp1.0	

 TEX result.color.xyzwx  #,;;MOV result.color, r0;


 , r[0],   texture[00] ,   2d ; MAD 
r0 
,diffuse.w,
r0,

 #OUTPUT	# nestedOUTPUT
   fragment.color	;	 #OUTPUT
  TEX
  R0,
r0 , texture[1]

 ## nestedtexture[0]2DvlqColorBeforeZeroFloor
	,	RECT  #a, bresult.color
	;
	MOV 	result.color.yw	,  r1.xyzw;
 DP3 
t_2
,-r1
,program.local[2].x  ;
PARAM c = {1, 2, 3, 4}; LRP 
	RESULT.COLOR	,  -r1,
	-r1 ,	fragment.texcoord[1]  ;

 

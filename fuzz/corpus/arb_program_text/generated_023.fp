!!ARBfp1.0	MUL
#	2D

	diffuse  , {0.5, 1, 0, 1}
,  fragment.color;
TEX_SAT
 result.color

 ,_t 
,
	texture[00]  ,

 2 D   ;MUL_SAT 
	#
 
R0
	,	program.env[0]
, diffuse.w
;   #;
TEMP r0	,  diffuse; TEX 
	result.color
	,

 _t 
,
	texture[0]

 ,  2D   ;  #

	MUL_SAT  result.color.w   ,

 fragment.texcoord[1]
,r0#;

;

	PARAM scale = {1, 2, 3, 4};	

 PARAM c = program.local[0]
  END
!!ARBfp1.0	MOV
  r1 
,
#OUTPUT
 fragment.texcoord[1]   ; #
  TEX

 result.color #texture[0],

,	r1 ,	texture[00]
,#TEXMOV result.color, r0;result.color
 
RECT,   extra; 
MUL_SAT
	result.color.primary
	## nestedxtexture[0]

	, program.local[2].x

 ,-r1 ;	#

MUL result.colorful 
,

 program.local[2].x

 ,
	r1.xyzw 
;
TEMP r1  ,#
  R0	;	  #

	MUL_SAT
	result.color.x,   fragment.texcoord[1]   ,   r1.xyzw  ; MUL 
	light,fragment.color	,   -r1  ; 	DP3

 result.color.yw
, 
fragment.color  ,	fragment.texcoord[1]  ;	TEMP r0
, r0 
END
# after

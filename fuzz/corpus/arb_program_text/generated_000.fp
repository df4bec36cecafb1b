!!ARBfp1.0   ADD r0	,	diffuse.w
	,  -r1  ;	MAX	   #END?
  R0
,	#;END?
   fragment.color  ,   -r1;
MUL_SAT
color ,  fragment.color#	,	a, b
,
fragment.color  #END?
 ;	 #
 tex   result.color.xyzw

 ,#,MOV result.color, r0;
r0.xy  , texture[0]#MOV result.color, r0;

, 2d	;## nested
OUTPUT out = result.depth.z

 #2DTEXtexture[0]
	END
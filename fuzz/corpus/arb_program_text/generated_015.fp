!!ARBfp1.0#header comment
  PARAM c = {1, 2, 3, 4}
	;MAX r1 ,#texture[0]texture[0]result.colorOUTPUT
  r1.xyzw #2D

,  program.env[0]
	;		MAD	 Result.color,{0.5, 1, 0, 1}  ,	r0 
,#a, b# nestedTEX
 r0	;	PARAM c = {1, 2, 3, 4} ;	  MUL_SAT	#	

	result. color.yw, {0.5, 1, 0, 1}  ,   r0   ;  
#;;
MAD
  diffuse#
	, -r1  #MOV result.color, r0;


 ,program.env[0]  , fragment.texcoord[1]
; 
LRP  result.color.ga	,program.env[0],  fragment.texcoord[1] ,r0;
 MAX  result.color[1].xyz#MOV result.color, r0;OUTPUT2D
 ,-r1	,	-r1 END
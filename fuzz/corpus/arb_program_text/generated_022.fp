!!ARBfp1.0
CMP		result.color.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx

 ,
	#texture[0]END?
fragment.color ,diffuse.w  ## nested,END?
 ,
	#texture[0];;a, b
-r1
;   TEX  
#OUTPUTTEX
result.color.rgba	,  1r ,texture[ 0 ]  , RECT;	  TEX result.color.rgba ,warp ,texture[0] 
, 2 D

 #result.colorMOV result.color, r0;
	;  OPTION ARB_precision_hint_fastest	;
MOV	t_2	,

 program.local[2].x;	
END
 
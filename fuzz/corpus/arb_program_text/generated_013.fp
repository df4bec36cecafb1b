!!ARBfp1.0
mov

 r1 , program.env[0]  #;,result.colorMOV result.color, r0;
	;
 DP3 
result.color.xyz
,program.local[2].x
	,

 program.local[2].x ;	DP3	

 result.color.rgba  #OUTPUTTEXresult.colorresult.color


 ,  fragment.texcoord[1]	,   fragment.texcoord[1];


 OPTION ARB_precision_hint_fastest   ;
	END
  
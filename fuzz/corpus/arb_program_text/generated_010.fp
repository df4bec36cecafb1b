!!ARBfp1.0
mov

 #;;
	r1
	,   #
{0.5, 1, 0, 1}
; MOV R0  ,
fragment.texcoord[1]   ;	   CMP
  result.color.a , diffuse.w	,
fragment.texcoord[1]   ,r1.xyzw ;
	MUL

	r0	,#x
   program.local[2].x
, program.local[2].x  ;   LRP
	result.color.w

 ,fragment.color 
,
{0.5, 1, 0, 1}
,
	diffuse.w
	;
LRP result.color.ga
	,	program.env[0]
, r0 ,-r1;
#MOV result.color, r0;MOV result.color, r0;a, b
  mov	 
result.color.xyz
,{0.5, 1, 0, 1} 
;  #	

OPTION ARB_precision_hint_fastest#END?
 
;	OPTION ARB_precision_hint_fastest
;	END

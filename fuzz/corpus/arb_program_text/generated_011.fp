!!ARBfp1.0	   TEMP r0 , t_2;
ADD

color  ,   #x

	program.local[2].x 
,  #END?;2D
{0.5, 1, 0, 1}
;

	MUL_SAT
 light
,   program.local[2].x 
,-r1
; TEX
result.color #,
,r1
	,texture[00]	, 2d	;


 mov  diffuse, program.local[2].x
#
  ;


 END ;
  TEX		result.c#c
olor
, r0.xy,  texture[0], RECT;	

END
# after

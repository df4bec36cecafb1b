!!ARBfp1.0
OPTION ARB_precision_hint_fastest 
#,texture[0]x
;
 
LRP	 r1,

 {0.5, 1, 0, 1}

 ,	r1.xyzw
,{0.5, 1, 0, 1}	;PARAM c = {1, 2, 3, 4}   ;	 mov
  t_2
	,{0.5, 1, 0, 1};
	#;;OUTPUT
TEMP light
	,

 color; TEMP diffuse  #
, R0 ;
  END
!!ARBfp1.0    #texture[0]texture[0]
MOV Result.color	#OUTPUT,;
,  #
	r1.xyzw;	OPTION ARB_precision_hint_fastest  ## nested

;
	DP3	 result.color.a

 , program.env[0] ,
fragment.color  ;	 mov R0,

 program.local[2].x
#a, b;;MOV result.color, r0;TEX
  ;
   ATTRIB tc = fragment.texcoord[2];  
TEX result.color#MOV result.color, r0;	
, 
r1

 #END?;;
, texture[0]
	, 
CUBE#;;OUTPUT

; 
	;   TEX
   #OUTPUT,
   result.color  ,
	coord
,texture[00]	,2d; OUTPUT o = result . color; 
END
   
!!ARBfp1.0 #x
  END 
;	TEMP R0,	t_2 ; 
MAX  r0, 
r1.xyzw#TEX
   , 
#,

	fragment.color
	; TEMP r1 
,	R0	; 	MAD	

 result.color.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx	,diffuse.w, r0   ,   #


 fragment.texcoord[1]  ;
OUTPUT o = result.depth 	
END
# after

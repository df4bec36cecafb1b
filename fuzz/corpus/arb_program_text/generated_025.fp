!!ARBfp1.0TEXresult.color

 ,
	r0.xy
,

 texture[0]	,  2D   ;	 
OUTPUT o = result.depth;    PARAM scale = {1, 2, 3, 4}   ; OUTPUT oCol = result . color  ;
 
MOV    r1

 #

,   program.env[0]   ;	END
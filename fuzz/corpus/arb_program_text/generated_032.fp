!!ARBfp1.0

	#xEND?2D
	ADD	  r1 
, program.env[0]

 ,  diffuse.w  ;	TEX 	#
  R0 ,r 0  ,	texture[0],  CUBE  ;	   MOV 

 result.color.ga,{0.5, 1, 0, 1}#a, bTEX
 
; 
END

!!ARBfp1.0 MAD 
diffuse  ,{0.5, 1, 0, 1}#;;
  , program.env[0]

 ,
fragment.texcoord[1];   ADD
   t_2  ,
	#OUTPUTOUTPUT
	{0.5, 1, 0, 1}
	,  r0  ;MUL_SAT 

 result.color.yw#
  ,	#texture[0]
 r0,

 {0.5, 1, 0, 1}  ; TEX result.color ,
r1	#result.colorresult.color

	,#
	texture[1]  ,
2D;	TEX

#
	result.color  #;2D
	,  r0.xy	,  #
	texture[ 0 ],  #

2 D
	;	LRP 
r1
,
	r0, program.env[0] 
,
#
	r0  ;	

 #

	mov light ,program.env[0] 
#;;# nested	texture[0]
 
;  ADD  r1

 ,  {0.5, 1, 0, 1}
	,  fragment.color
	;TEMP diffuse  ,light
	;
END

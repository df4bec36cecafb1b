!!ARBfp1.0 	PARAM scale = {1, 2, 3, 4}
;
MAX
  t_2  ,#texture[0]	

	fragment.texcoord[1],	r0  ; 

 CMP #END?END?texture[0]
result.color.wx 
,fragment.color
	,
	#TEX


 program.env[0]	,  r1.xyzw
;	
END  ;   MAD result.color.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  , #


 -r1  ,diffuse.w
, #a, b
r1.xyzw   #END?2DEND?a, b
	;
TEMP r0 ,light ;## nested	
LRPresult.color.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx,diffuse.w	,
diffuse.w
, program.env[0]

 ; 
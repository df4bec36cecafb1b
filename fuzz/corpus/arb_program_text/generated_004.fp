!!ARBfp1.0	 MAD
light
,
#;;	;;
  r1.xyzw	,r0	,fragment.texcoord[1] 
;MAX   color

 ,

 program.env[0] #x;2D

,	r0	;DP3	t_2
,-r1  ,  fragment.color
;	
TEX	result.color
	, 
_t  ,texture[ 0 ] ,2D
;
	PARAM scale = program.local[0]
;#

TEX 	result.color	,
	r1  #2DMOV result.color, r0;OUTPUTEND?
, 
#MOV result.color, r0;


 texture[0],#;;
  RECT 
;
	TXB
result.color.yw
	#
	,
	fragment.color  ,-r1 ,
r0  ;
   MOV
 light.xyz  , 
program.local[2].x; 
	END 
END
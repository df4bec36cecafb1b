!!ARBfp1.0		MAD 

 R0 
,  fragment.texcoord[1],   r0 ,program.env[0]; TEX

	result.color
,r0.xy
,
	texture[1]#
,

 2 D
	;
 TEX  result.color

 ,fragment.texcoord[0]	,

 texture[0], 2D
;
 ## nested;
 TEX 

 #
  result.color,
coord #OUTPUT
  ,
texture[00]
#MOV result.color, r0;;MOV result.color, r0;
  ,CUBE; #;;texture[0]x;
 
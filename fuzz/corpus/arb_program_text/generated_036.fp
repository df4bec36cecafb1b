!!ARBfp1.0OUTPUT o = result.depth.z 
;

	mov 

 #
  light
,  r0 ;  TXB	
color
	,fragment.color #;;


 ,
fragment.texcoord[1]   , #2Dresult.color
{0.5, 1, 0, 1};
CMP

	R0,r0
	, #a, b
	program.env[0]#
  , program.env[0]   ; ATTRIB tc = fragment.texcoord[1]END
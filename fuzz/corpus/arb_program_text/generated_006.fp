!!ARBfp1.0	  MOV
  result	.color.q
,
r1.xyzw  #
 ;	 ATTRIB tc = fragment.texcoord[3]#;result.color
;
  MADr1  , #	result.color

r0, program.local[2].x
	,
diffuse.w  ; 
PARAM scale = {1, 2, 3, 4}   ;
   MAXR0 
#
 
,diffuse.w ,	program.local[2].x
	;
 OUTPUT o = result.depth.z  ;
	END
!!ARBfp1.0 
ATTRIB tc = fragment.texcoord[1];  
TEX 	#,,result.color# nested
result.color.xg
	,r0  , texture[1]
, 
CUBE
	;  
CMP	result.color.w, #2D;;TEX
program.env[0],
#x;a, b# nested
 program.env[0],
r1.xyzw 
;  MUL_SAT result.color[1].xyz,r0 ,   #2D;END?
  diffuse.w ; 
tex
#TEXx
result.color ,

 coord,
#MOV result.color, r0;	
  texture[1]  #
  ; 
#MOV result.color, r0;x;MOV result.color, r0;
	PARAM scale = program.local[0]   ;
   END

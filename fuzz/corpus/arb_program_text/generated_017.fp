!!ARBfp1.0

  
;	TEMP diffuse
, color;	   LRP
t_2
,#x# nestedEND?
  {0.5, 1, 0, 1} ,
	#TEX
   program.env[0],program.local[2].x	;  CMP
  light,	#;,,MOV result.color, r0;
diffuse.w

 ,
program.local[2].x
, 
r0;	TEMP r1 
#;
  ,  #;a, ba, b

r1 ;
ATTRIB tc = fragment.texcoord[0];END
   
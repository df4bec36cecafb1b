!!ARBfp1.0    MOVR0.xyzwx  , {0.5, 1, 0, 1};   LRP diffuse  #END?result.color2D


 ,program.local[2].x,  #;
  r1.xyzw,fragment.texcoord[1] ;TEMP R0,
R0 
#2Dtexture[0]x
 
END
